#pragma once
// The few ways odflash-image writes numbers in its reports.

#include <cstdint>
#include <string>

#include "platform/ascii_text.hpp"

namespace odflash::image_tool {

// Four upper-case hexadecimal digits, as the update shows its checksum.
inline std::string hex4(std::uint32_t value) {
    return {high_hex_digit(static_cast<std::uint8_t>(value >> 8)),
            low_hex_digit(static_cast<std::uint8_t>(value >> 8)),
            high_hex_digit(static_cast<std::uint8_t>(value)),
            low_hex_digit(static_cast<std::uint8_t>(value))};
}

inline std::string hex2h(std::uint8_t value) {
    return {high_hex_digit(value), low_hex_digit(value), 'h'};
}

inline std::string kib(std::uint32_t bytes) {
    return std::to_string(bytes / 1024) + " KiB";
}

inline std::string banks_text(std::uint32_t count) {
    return std::to_string(count) + (count == 1 ? " bank" : " banks");
}

}  // namespace odflash::image_tool
