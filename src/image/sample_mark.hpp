#pragma once
// The mark odflash-sample-image writes into the data of every image it makes. A generated image
// fills the flash with a pattern and would destroy a real drive's firmware, so the real tool
// refuses an image that holds the mark. It stands in the data, not in a record type or a comment,
// so that it survives a conversion to raw bytes and back.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

namespace odflash {

inline constexpr std::string_view SAMPLE_MARK = "ODFLASH SAMPLE IMAGE: NOT FIRMWARE";

// Whether the bytes hold the mark anywhere.
inline bool holds_sample_mark(std::span<const std::uint8_t> bytes) {
    const auto found = std::search(
        bytes.begin(), bytes.end(), SAMPLE_MARK.begin(), SAMPLE_MARK.end(),
        [](std::uint8_t byte, char mark) { return byte == static_cast<std::uint8_t>(mark); });
    return found != bytes.end();
}

}  // namespace odflash
