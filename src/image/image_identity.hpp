#pragma once
// The 36-byte INQUIRY data block the new firmware will report, and where the update finds it:
// in the first 32 KiB of the image's last bank, the last occurrence of its signature whose 36
// bytes fit there.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace odflash {

// Start of the block: device type 05h (CD/DVD), removable, version 0, response format 31h,
// additional length 5Bh, 00h.
inline constexpr std::array<std::uint8_t, 6> IDENTITY_SIGNATURE{0x05, 0x80, 0x00, 0x31, 0x5B, 0x00};
inline constexpr std::size_t IMAGE_IDENTITY_BYTES = 36;
// The part of the last bank that is searched: its first 32 KiB block.
inline constexpr std::size_t IDENTITY_SEARCH_BYTES = 0x8000;

// Offset of the identity block in the searched bytes (the first IDENTITY_SEARCH_BYTES of the
// span count): every start is tried and the scan goes on after a match, so the last occurrence
// is the one the firmware reports. Nothing when the signature is not there.
std::optional<std::size_t> find_identity_block(std::span<const std::uint8_t> last_bank);

}  // namespace odflash
