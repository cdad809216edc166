// A part that never finishes (it toggles DQ6 for ever) against the data-sheet maximum of the
// operation it hangs in: the whole failure path, all six attempts of the update included, in
// the simulated PC's virtual time. The maxima here are typed from the parts' data-sheet notes,
// not taken from the tool's table, so a row of the table that gives a part too long fails here.

#include <gtest/gtest.h>

#include <cstdio>

#include "flash_rig.hpp"
#include "run/flash_banks.hpp"

namespace odflash::test {
namespace {

enum class Hung { Erase, PageWrite, ByteProgram };

struct StuckCase {
    const char* family;
    const char* part;
    Hung operation;
    std::uint64_t data_sheet_max_us;
};

// clang-format off
constexpr StuckCase STUCK_CASES[] = {
    {"A",  "AM29F010",   Hung::Erase,       8'000'000},   // sector erase 8 s max
    {"A",  "HY29F002T",  Hung::Erase,       8'000'000},   // sector erase 1 s typ, 8 s max (unconfirmed)
    {"A",  "MX29F001T",  Hung::Erase,       15'000'000},  // block erase 8-15 s max (unconfirmed)
    {"S",  "SST39SF010", Hung::Erase,       25'000},      // sector erase 25 ms max (unconfirmed)
    {"S",  "SST39SF512", Hung::Erase,       20'000},      // chip erase 20 ms max (unconfirmed)
    {"S",  "SST39VF512", Hung::Erase,       100'000},     // chip erase 100 ms max (unconfirmed)
    {"SP", "SST29EE010", Hung::PageWrite,   10'000},      // page write 10 ms max (unconfirmed)
    {"WP", "W29C011A",   Hung::PageWrite,   10'000},      // page write 10 ms max
    {"AP", "AT29C010A",  Hung::PageWrite,   10'000},      // page write 10 ms max
    {"AP", "AT29LV512",  Hung::PageWrite,   20'000},      // page write 20 ms max
    {"AB", "AT49F512",   Hung::Erase,       10'000'000},  // chip erase 10 s
    {"WB", "W49F002U",   Hung::Erase,       800'000},     // block erase 100 ms typ; eight times it
    {"PB", "PM29F002T",  Hung::Erase,       400'000},     // block erase ~50 ms typ; eight times it
    {"MV", "V29C51001T", Hung::Erase,       10'000},      // 512-byte sector erase 10 ms max
    {"-",  "e5:5a",      Hung::PageWrite,   20'000},      // unknown ids: the slowest page write, 20 ms
    // Byte programs: six attempts' command cycles alone outlast twelve times these maxima on this
    // bus, and each attempt is sized for the fastest host's reads; shown, bounded loosely.
    {"A",  "AM29F010",   Hung::ByteProgram, 300},         // 300 us max
    {"S",  "SST39SF010", Hung::ByteProgram, 30},          // 20 us max, 30 us on the old part
    {"AB", "AT49F512",   Hung::ByteProgram, 50},          // 10 us typ, 50 us max (unconfirmed)
    {"MV", "V29C51001T", Hung::ByteProgram, 20},          // 20 us max
};
// clang-format on

// The update's attempts at one block: the first and five retries.
constexpr int BLOCK_ATTEMPTS = 6;

const char* operation_name(Hung operation) {
    switch (operation) {
        case Hung::Erase:
            return "erase";
        case Hung::PageWrite:
            return "page write";
        case Hung::ByteProgram:
            return "byte program";
    }
    return "";
}

// The virtual time from the hung operation's command to the last attempt's failure.
std::uint64_t failure_path_us(const StuckCase& c) {
    sim::ChipFaults faults;
    faults.hang_operation = 1;  // the first program or erase never ends
    FlashRig rig(c.part, faults, false);
    rig.writer.start_run();
    const std::uint64_t started_us = rig.machine.virtual_time_us();
    if (c.operation == Hung::Erase) {
        // The six attempts of a chip erase or of the first sector are the erase's own.
        EXPECT_EQ(rig.writer.erase_bank(0), FlashStep::Failed) << c.part;
    } else {
        std::array<std::uint8_t, BLOCK_BYTES> block{};
        block.fill(0x5A);
        for (int attempt = 0; attempt < BLOCK_ATTEMPTS; ++attempt) {
            EXPECT_EQ(rig.writer.program_block(0, block), FlashStep::Failed)
                << c.part << " " << attempt;
        }
    }
    return rig.machine.virtual_time_us() - started_us;
}

TEST(StuckPart, WholeFailurePathAgainstTheDataSheetMaximum) {
    std::printf("%-6s %-11s %-13s %12s %14s %7s\n", "family", "part", "hung in", "max (us)",
                "failure (us)", "ratio");
    for (const StuckCase& c : STUCK_CASES) {
        const std::uint64_t elapsed_us = failure_path_us(c);
        const double ratio =
            static_cast<double>(elapsed_us) / static_cast<double>(c.data_sheet_max_us);
        std::printf("%-6s %-11s %-13s %12llu %14llu %7.2f\n", c.family, c.part,
                    operation_name(c.operation),
                    static_cast<unsigned long long>(c.data_sheet_max_us),
                    static_cast<unsigned long long>(elapsed_us), ratio);
        if (c.operation == Hung::ByteProgram) {
            // Far below the millisecond: the update ends at once, not after minutes.
            EXPECT_LT(elapsed_us, 50'000u) << c.part;
            continue;
        }
        // Every attempt gave the part at least its maximum, and all six together end within
        // twelve times it.
        EXPECT_GE(elapsed_us, BLOCK_ATTEMPTS * c.data_sheet_max_us) << c.part;
        EXPECT_LE(elapsed_us, 12 * c.data_sheet_max_us) << c.part;
    }
}

}  // namespace
}  // namespace odflash::test
