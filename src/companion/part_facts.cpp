/*
 * Condenses the identified chip's table row into plain facts and words them for the screen and the
 * run record. Identification must have run before part_facts() is called.
 */
#include "companion/part_facts.hpp"

#include <algorithm>

namespace odflash {

PartFacts part_facts(const ChipIdentification& identification) {
    const FlashChipEntry& row = identification.chip();
    PartFacts facts;
    facts.name = row.chip_name;
    facts.known = identification.chip_index != UNKNOWN_CHIP_INDEX;
    facts.codes = identification.codes_read;
    facts.part_bytes = row.part_size;
    // The smaller size wins: a part of 256 KiB whose chip_size is 128 KiB gives 128 KiB.
    facts.update_bytes = std::min(row.part_size, row.chip_size);
    facts.mode = row.mode;
    facts.erase = row.erase;
    facts.sector_bytes = row.erase == EraseKind::SectorErase ? row.sector_size : 0;
    return facts;
}

std::string kib_text(std::uint32_t bytes) {
    // An uneven size stays in bytes rather than being rounded down: 1536 gives "1536 bytes",
    // 131072 gives "128 KiB".
    if (bytes % 1024 != 0) {
        return std::to_string(bytes) + " bytes";
    }
    return std::to_string(bytes / 1024) + " KiB";
}

std::string byte_count_text(std::uint32_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string writing_text(const PartFacts& facts) {
    // Tested first, so the erase kind has no say for a page-write part.
    if (facts.mode == ProgramMode::PageWrite) {
        return "page write, no erase";
    }
    if (facts.erase == EraseKind::ChipErase) {
        return "byte program, chip erase";
    }
    return "byte program, erase sectors of " + kib_text(facts.sector_bytes);
}

}  // namespace odflash
