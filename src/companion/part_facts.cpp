#include "companion/part_facts.hpp"

#include <algorithm>

namespace odflash {

namespace {

// The update's erase choice for a byte-program part: the 64 KiB parts and the two 128 KiB Atmel
// parts are erased whole, the others sector by sector.
constexpr std::uint32_t WHOLE_CHIP_BANK_BYTES = 0x10000;
constexpr std::uint16_t AT49F001NT_CHIP_ID = 0x041F;
constexpr std::uint16_t AT49F001N_CHIP_ID = 0x051F;

// Parts whose data sheet gives a larger size than the chip table: the V29C51002T and
// V29C51002B hold 256 KiB.
struct DataSheetSize {
    std::uint16_t chip_id;
    std::uint32_t part_bytes;
};
constexpr std::array<DataSheetSize, 2> LARGER_THAN_THE_TABLE{{
    {0x0240, 0x40000},
    {0xA240, 0x40000},
}};

}  // namespace

PartFacts part_facts(const ChipIdentification& identification) {
    const FlashChipEntry& row = identification.chip();
    PartFacts facts;
    facts.name = row.chip_name;
    facts.known = identification.chip_index != UNKNOWN_CHIP_INDEX;
    facts.codes = identification.codes_read;
    facts.part_bytes = row.chip_size;
    for (const DataSheetSize& larger : LARGER_THAN_THE_TABLE) {
        if (facts.known && larger.chip_id == row.chip_id) {
            facts.part_bytes = larger.part_bytes;
        }
    }
    facts.update_bytes = std::min(facts.part_bytes, row.chip_size);
    facts.mode = static_cast<ProgramMode>(row.mode);
    if (facts.mode == ProgramMode::ByteProgram) {
        const bool whole = row.chip_size == WHOLE_CHIP_BANK_BYTES ||
                           row.chip_id == AT49F001NT_CHIP_ID || row.chip_id == AT49F001N_CHIP_ID;
        facts.erase = whole ? EraseKind::Chip : EraseKind::Sectors;
        facts.sector_bytes = whole ? 0 : row.sector_size;
    }
    return facts;
}

std::string kib_text(std::uint32_t bytes) {
    if (bytes % 1024 != 0) {
        return std::to_string(bytes) + " bytes";
    }
    return std::to_string(bytes / 1024) + " KiB";
}

std::string writing_text(const PartFacts& facts) {
    if (facts.mode == ProgramMode::PageWrite) {
        return "page write, no erase";
    }
    if (facts.erase == EraseKind::Chip) {
        return "byte program, chip erase";
    }
    return "byte program, erase sectors of " + kib_text(facts.sector_bytes);
}

}  // namespace odflash
