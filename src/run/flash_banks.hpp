#pragma once
// How the firmware is cut up, the same in the HEX image and on the drive's flash bus: 64 KiB
// banks, what a 16-bit address reaches (the records' address field, the drive's address
// registers), bank n at flash address n * 10000h; each bank written and verified in 128-byte
// blocks.

#include <cstdint>

namespace odflash {

inline constexpr std::uint32_t BANK_BYTES = 0x10000;
inline constexpr std::uint32_t BLOCK_BYTES = 0x80;

}  // namespace odflash
