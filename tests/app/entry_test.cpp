#include "app/entry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/drive_job.hpp"
#include "app/fatal_error_report.hpp"
#include "atapi/task_file.hpp"
#include "platform/sim/sim_machine.hpp"
#include "run/resource_slots.hpp"
#include "screen/screen.hpp"
#include "usage_rows.hpp"

namespace odflash {
namespace {

// The high four bits are the background, 1 for blue, and the low four the text colour, E for
// yellow.
constexpr std::uint8_t YELLOW_ON_BLUE = 0x1E;

// The pieces of the program the entry needs, handing over to the job the test gives it.
class EntryProgram {
  public:
    EntryProgram(Machine& machine, DriveJob& job)
        : screen(machine),
          task_file(machine),
          fatal_error_report(machine, screen, slots),
          entry(machine, screen, task_file, command_line, slots, job) {}
    EntryProgram(const EntryProgram&) = delete;
    EntryProgram& operator=(const EntryProgram&) = delete;

    [[noreturn]] void run(int argc, const char* const* argv) { entry.run(argc, argv); }

    Screen screen;
    TaskFile task_file;
    ResourceSlots slots;
    FatalErrorReport fatal_error_report;
    CommandLine command_line;
    Entry entry;
};

// Columns and rows count from 1. The read does not go on to the next row, so first_column + count
// - 1 must stay within 80.
std::string row_text(const TextScreen& screen, int row, int first_column = 1, int count = 80) {
    std::string text;
    for (int column = first_column; column < first_column + count; ++column) {
        text += static_cast<char>(screen.cell(column, row).glyph);
    }
    return text;
}

// Fills a row up to the 80 columns that row_text returns, so the expected rows can be written
// without trailing blanks. A text longer than 80 would be cut.
std::string padded(std::string text) {
    text.resize(80, ' ');
    return text;
}

// Stands in for the program's job: records what it was handed and what the screen showed, then
// does what the test asks, which must end the process.
class StandInJob : public DriveJob {
  public:
    [[noreturn]] void run(const std::string& image_name) override {
        // The call is recorded before on_run, which normally leaves by an exception; a callback
        // can therefore already read the name from handed.
        ++calls;
        handed = image_name;
        if (on_run) {
            on_run();
        }
        // A noreturn function must not return. This exception is no ProcessExit, so run_program
        // lets it through and the test fails with this text.
        throw std::logic_error("the stand-in was told nothing that ends the process");
    }
    [[noreturn]] void run_out_of_memory() override {
        ++out_of_memory_calls;
        throw std::logic_error("the stand-in ran out of memory");
    }
    int calls = 0;
    int out_of_memory_calls = 0;
    std::string handed;
    std::function<void()> on_run;
};

// Runs the program with these arguments after the tool's name; the exit status, or nothing
// when it came back.
std::optional<int> run_program(EntryProgram& program, const std::vector<const char*>& arguments) {
    std::vector<const char*> argv{"odflash"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(nullptr);
    // The simulated machine ends a process by throwing ProcessExit, which unwinds the program back
    // to here. Other exceptions pass on to the test.
    try {
        program.run(static_cast<int>(argv.size()) - 1, argv.data());
    } catch (const sim::ProcessExit& exit) {
        return exit.status;
    }
}

class EntryTest : public testing::Test {
  protected:
    std::optional<int> run(const std::vector<const char*>& arguments) {
        return run_program(program, arguments);
    }
    const TextScreen& cells() const { return machine.screen(); }

    sim::SimMachine machine;
    StandInJob job;
    EntryProgram program{machine, job};
};

TEST(EntryUsageTest, UsageText) {
    const std::vector<std::vector<const char*>> command_lines = {
        {}, {"/?"}, {"fw", "1", "extra"}, {"a", "b", "c", "d"}, {"/?", "2"},
    };
    const auto& rows = test::USAGE_SCREEN_ROWS;
    for (const auto& arguments : command_lines) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        sim::SimMachine fresh;
        StandInJob stand_in;
        EntryProgram usage_program(fresh, stand_in);
        const std::optional<int> status = run_program(usage_program, arguments);

        EXPECT_EQ(status, 1);
        EXPECT_EQ(stand_in.calls, 0);
        const TextScreen& screen = fresh.screen();
        for (int row = 1; row <= 25; ++row) {
            EXPECT_EQ(row_text(screen, row), padded(rows[row - 1])) << "row " << row;
        }
        // The usage text is printed onto the cleared screen in the colours in force, white on
        // black: nothing of the static screen's bands is left.
        for (const ScreenCell& cell : screen.cells()) {
            ASSERT_EQ(cell.attribute, 0x0F);
        }
        EXPECT_EQ(screen.cursor_column(), 1);
        EXPECT_EQ(screen.cursor_row(), 13);
        EXPECT_EQ(screen.cursor_shape(), CURSOR_NORMAL);
    }
}

TEST_F(EntryTest, UsageRequestWithPositionDrawsTheLabelBeforeTheUsageClearsIt) {
    bool label_seen = false;
    // The usage text wipes the label before the run ends, so the final screen cannot show it was
    // drawn. The listener looks at the screen while the program runs and remembers a single
    // sighting.
    machine.set_console_listener([&](const TextScreen& screen) {
        label_seen = label_seen || row_text(screen, 9, 26, 13) == "PRIMARY SLAVE";
    });
    EXPECT_EQ(run({"/?", "2"}), 1);
    EXPECT_TRUE(label_seen);
    // Row 9 now belongs to the usage text, whose own line stands where the label was.
    EXPECT_EQ(row_text(cells(), 9), padded("            2 - 1st IDE, slave"));
}

// Memory that runs out where no step asked for it reaches the run's own way out, not the
// C++ runtime's abort: the run ends it with its code and the drive's state said.
TEST_F(EntryTest, AnAllocationFailureEndsThroughTheRun) {
    job.on_run = [] { throw std::bad_alloc(); };
    EXPECT_THROW(run({"fw"}), std::logic_error);
    EXPECT_EQ(job.calls, 1);
    EXPECT_EQ(job.out_of_memory_calls, 1);
}

TEST_F(EntryTest, HandsOverWithTheScreenDrawnAndTheNameShown) {
    machine.add_file("OLD.HEX", ":00000001FF\r\n");
    // Left from an earlier run in the same process: the entry closes the file and gives the
    // stale block back.
    program.slots.image_file = machine.files().open_text_file("OLD.HEX");
    program.slots.bank_buffers[1] = machine.allocate_block();
    job.on_run = [&] {
        EXPECT_EQ(program.slots.image_file, nullptr);
        EXPECT_EQ(machine.open_file_count(), 0u);
        for (const MemoryBlock& slot : program.slots.bank_buffers) {
            EXPECT_EQ(slot, nullptr);
        }
        EXPECT_EQ(machine.live_block_count(), 0u);
        EXPECT_EQ(row_text(cells(), 1, 1, 80).substr(11, 57),
                  "E-IDE/ATAPI KV DVD-ROM Drive FLASH Program, Revision 1.04");
        EXPECT_EQ(row_text(cells(), 13, 51, 22), "...Now, Downloading...");
        EXPECT_EQ(row_text(cells(), 8, 26, 6), "FW.HEX");
        EXPECT_EQ(cells().cell(26, 8).attribute, YELLOW_ON_BLUE);
        EXPECT_EQ(cells().cell(31, 8).attribute, YELLOW_ON_BLUE);
        EXPECT_EQ(cells().cell(32, 8), (ScreenCell{' ', 0x5F}));  // the rest of the field as drawn
        EXPECT_EQ(cells().cursor_shape(), CURSOR_HIDDEN);
        EXPECT_FALSE(program.task_file.position_forced());
        machine.exit_process(0);
    };
    EXPECT_EQ(run({"fw"}), 0);
    EXPECT_EQ(job.calls, 1);
    EXPECT_EQ(job.handed, "FW.HEX");
}

TEST_F(EntryTest, ANamedPositionIsForcedAndShown) {
    job.on_run = [&] {
        EXPECT_TRUE(program.task_file.position_forced());
        EXPECT_EQ(program.task_file.drive_position(), 3);
        EXPECT_EQ(program.task_file.task_file_base(), 0x170);
        EXPECT_EQ(program.task_file.device_select(), 0xA0);
        EXPECT_EQ(row_text(cells(), 9, 26, 16), "SECONDARY MASTER");
        machine.exit_process(0);
    };
    EXPECT_EQ(run({"d:\\fw\\new", "3"}), 0);
    EXPECT_EQ(job.handed, "D:\\FW\\NEW.HEX");
}

// The position the command line read goes to the task file; 1 to 4 are forced and labelled in
// the DRIVE on PORT field, yellow on blue, and any other number leaves the field blank for a
// scan.
TEST(EntryPositionTest, NamedPositionsAreForcedAndLabelled) {
    struct Row {
        const char* argument;
        std::uint8_t drive_position;
        const char* label;  // empty: not forced
        std::uint16_t task_file_base;
        std::uint8_t device_select;
    };
    // clang-format off
    const Row rows[] = {
        {"1", 1, "PRIMARY MASTER", 0x1F0, 0xA0},
        {"2", 2, "PRIMARY SLAVE", 0x1F0, 0xB0},
        {"3", 3, "SECONDARY MASTER", 0x170, 0xA0},
        {"4", 4, "SECONDARY SLAVE", 0x170, 0xB0},
        {"257", 1, "PRIMARY MASTER", 0x1F0, 0xA0},  // eight bits of the number
        {"0", 0, "", 0, 0},
        {"5", 5, "", 0, 0},
        {"-1", 255, "", 0, 0},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.argument);
        sim::SimMachine fresh;
        StandInJob stand_in;
        EntryProgram program(fresh, stand_in);
        stand_in.on_run = [&] {
            EXPECT_EQ(program.task_file.drive_position(), row.drive_position);
            EXPECT_EQ(program.task_file.position_forced(), *row.label != '\0');
            EXPECT_EQ(program.task_file.task_file_base(), row.task_file_base);
            EXPECT_EQ(program.task_file.device_select(), row.device_select);
            const std::string label = row.label;
            // The field is 16 columns wide from column 26.
            for (int column = 26; column < 26 + 16; ++column) {
                const ScreenCell& cell = fresh.screen().cell(column, 9);
                const int in_label = column - 26;
                if (in_label >= 0 && in_label < static_cast<int>(label.size())) {
                    EXPECT_EQ(cell, (ScreenCell{static_cast<std::uint8_t>(
                                                    label[static_cast<std::size_t>(in_label)]),
                                                YELLOW_ON_BLUE}))
                        << "column " << column;
                } else {
                    EXPECT_EQ(cell.glyph, ' ') << "column " << column;
                }
            }
            fresh.exit_process(0);
        };
        EXPECT_EQ(run_program(program, {"fw", row.argument}), 0);
    }
}

TEST_F(EntryTest, ALongNameRunsPastTheFieldInFull) {
    const std::string name(70, 'n');
    job.on_run = [&] { machine.exit_process(0); };
    EXPECT_EQ(run({name.c_str()}), 0);
    // 74 characters from column 26: to column 80, then on at column 1 of row 9.
    EXPECT_EQ(row_text(cells(), 8, 26, 55), std::string(55, 'N'));
    EXPECT_EQ(row_text(cells(), 9, 1, 19), std::string(15, 'N') + ".HEX");
    EXPECT_EQ(cells().cell(19, 9).attribute, YELLOW_ON_BLUE);
}

TEST_F(EntryTest, AFailureInTheRunIsReportedThroughTheProgramsReport) {
    machine.add_file("FW.HEX", ":00000001FF\r\n");
    job.on_run = [&] {
        program.slots.image_file = machine.files().open_text_file(job.handed);
        program.slots.bank_buffers[0] = machine.allocate_block();
        program.fatal_error_report.fatal_error(ErrorCode::AllocateMemory);
    };
    EXPECT_EQ(run({"fw"}), 244);
    EXPECT_EQ(row_text(cells(), 22, 22, 24), "fail to allocate memory!");
    EXPECT_EQ(row_text(cells(), 13, 51, 22), "....Fail to Update....");
    EXPECT_EQ(machine.open_file_count(), 0u);
    EXPECT_EQ(machine.live_block_count(), 0u);
    EXPECT_EQ(cells().cursor_shape(), CURSOR_NORMAL);
}

}  // namespace
}  // namespace odflash
