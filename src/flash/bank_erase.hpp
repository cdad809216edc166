#pragma once
// How a bank's area is made ready for programming on each part: not at all on page-write parts
// (every page write erases its own page), the whole chip at once, or the bank's sectors. The rest
// of a chip larger than the image therefore keeps its old content, except after a chip erase,
// which leaves it erased.

#include <array>
#include <cstdint>

#include "flash/flash_chip_table.hpp"

namespace odflash {

enum class BankErase : std::uint8_t {
    None,       // page write: nothing is erased beforehand
    WholeChip,  // one chip erase with the first bank
    Sectors,    // the sectors the bank covers, one by one
};

// Chip erase instead of sector erase: the 64 KiB parts, whose chip is the bank, and two 128 KiB
// Atmel parts erased whole although they are larger than a bank.
inline constexpr std::uint32_t CHIP_ERASE_CHIP_SIZE = 0x10000;
inline constexpr std::array<std::uint16_t, 2> CHIP_ERASE_CHIP_IDS{0x041F, 0x051F};

constexpr BankErase bank_erase_of(const FlashChipEntry& chip) {
    if (chip.mode != BYTE_PROGRAM) return BankErase::None;
    if (chip.chip_size == CHIP_ERASE_CHIP_SIZE) return BankErase::WholeChip;
    for (const std::uint16_t id : CHIP_ERASE_CHIP_IDS) {
        if (chip.chip_id == id) return BankErase::WholeChip;
    }
    return BankErase::Sectors;
}

}  // namespace odflash
