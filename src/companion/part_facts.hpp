#pragma once
// What the programs that read the drive tell of its flash part, from the chip table row that
// identification chose: its name, what it holds, how the update erases and writes it, and whether
// the tool knows it at all.

#include <cstdint>
#include <string>
#include <string_view>

#include "flash/chip_identification.hpp"

namespace odflash {

struct PartFacts {
    std::string_view name;
    bool known = false;
    std::uint16_t codes = 0;  // as read: device code high, maker code low
    // Bytes the part holds: its data sheet's size; for a part the tool does not know, the size
    // the unknown row assumes.
    std::uint32_t part_bytes = 0;
    // Bytes the update writes back at most: the banks that start below the table's size.
    std::uint32_t update_bytes = 0;
    EraseKind erase = EraseKind::NoErase;
    std::uint32_t sector_bytes = 0;
    ProgramMode mode = ProgramMode::PageWrite;
};

PartFacts part_facts(const ChipIdentification& identification);

// "128 KiB"
std::string kib_text(std::uint32_t bytes);
// "1 byte", "2 bytes"
std::string byte_count_text(std::uint32_t count);
// "page write, no erase", "byte program, chip erase", "byte program, erase sectors of 4 KiB"
std::string writing_text(const PartFacts& facts);

}  // namespace odflash
