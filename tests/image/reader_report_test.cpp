// The reader's own faults through the app's real report: the process ends with the code's exit
// status, the image file is closed and the blocks of the bank being read are given back once.

#include <gtest/gtest.h>

#include <string>

#include "app/fatal_error_report.hpp"
#include "image/hex_reader.hpp"
#include "platform/sim/sim_machine.hpp"
#include "screen/screen.hpp"

namespace odflash {
namespace {

struct ReportCase {
    const char* name;
    std::string file;
    std::size_t memory_blocks;
    int exit_status;
    std::string message;
};

void PrintTo(const ReportCase& c, std::ostream* out) {
    *out << c.name;
}

class ReaderReport : public testing::TestWithParam<ReportCase> {};

TEST_P(ReaderReport, EndsTheProcessAndGivesBackWhatTheReaderHeld) {
    const ReportCase& c = GetParam();
    sim::SimConfig config;
    config.memory_blocks = c.memory_blocks;
    sim::SimMachine machine(config);
    machine.add_file("IMAGE.HEX", c.file);
    Screen screen(machine);
    ResourceSlots slots;
    FatalErrorReport report(machine, screen, slots);
    HexReader reader(machine, slots, report);
    slots.image_file = machine.files().open_text_file("IMAGE.HEX");
    ASSERT_NE(slots.image_file, nullptr);

    int status = -1;
    try {
        for (;;) {
            const BankRead result = reader.load_hex_bank();
            ASSERT_EQ(result, BankRead::EndOfBank)
                << "the reader returned instead of ending the run";
            reader.release_bank();
        }
    } catch (const sim::ProcessExit& exit) {
        status = exit.status;
    }
    EXPECT_EQ(status, c.exit_status);
    EXPECT_EQ(machine.open_file_count(), 0u);
    EXPECT_EQ(machine.live_block_count(), 0u);
    std::string row_22;
    for (int column = 1; column <= 80; ++column) {
        row_22.push_back(static_cast<char>(machine.screen().cell(column, 22).glyph));
    }
    EXPECT_NE(row_22.find(c.message), std::string::npos) << row_22;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReaderReport,
    testing::Values(
        // A non-digit in the second bank: 255 - 6.
        ReportCase{"bad_digit_in_second_bank", ":00000055AB\n:0G000000\n", 16, 249,
                   "input file format mismatched!"},
        // The file ends inside a record.
        ReportCase{"ends_inside_record", ":0200000012", 16, 249, "input file format mismatched!"},
        // Room for one block only: 255 - 11, with slot 0 held at the time.
        ReportCase{"out_of_memory", ":00000001FF\n", 1, 244, "fail to allocate memory!"}),
    [](const testing::TestParamInfo<ReportCase>& row) { return row.param.name; });

}  // namespace
}  // namespace odflash
