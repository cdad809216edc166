// Drive discovery on whole simulated PCs: one table of machine set-ups, each with the answer of
// find_drive, what the update's screen shows in the drive fields and how long the search took in
// virtual time; and one of what discovery reports, and when, to the program that runs it.

#include "atapi/drive_discovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/discovery_screen.hpp"
#include "atapi/task_file.hpp"
#include "platform/sim/chip_models.hpp"
#include "platform/sim/factory_firmware.hpp"
#include "screen/screen.hpp"
#include "sim_fixture.hpp"

namespace odflash::test {
namespace {

struct FatalErrorRaised {
    ErrorCode code;
};

class ThrowingReporter final : public FatalErrorReporter {
  public:
    [[noreturn]] void fatal_error(ErrorCode code) override { throw FatalErrorRaised{code}; }
};

// The drive's factory firmware with another product name in its INQUIRY identity.
std::vector<std::uint8_t> firmware_with_product(const char (&product)[17]) {
    const sim::ChipModel& model = *sim::find_chip_model("SST39SF010");
    std::vector<std::uint8_t> flash = sim::make_factory_firmware(model, "1.00");
    std::memcpy(flash.data() + sim::factory_identity_offset(model) + 16, product, 16);
    return flash;
}

// Cells of a field: the glyphs, and a letter per cell for its style (T title: yellow on blue,
// B box: white on magenta).
std::string field_text(const sim::SimMachine& machine, int column, int row, int width) {
    std::string text;
    for (int k = 0; k < width; ++k) {
        text.push_back(static_cast<char>(machine.screen().cell(column + k, row).glyph));
    }
    return text;
}
std::string field_styles(const sim::SimMachine& machine, int column, int row, int width) {
    std::string styles;
    for (int k = 0; k < width; ++k) {
        const std::uint8_t attribute = machine.screen().cell(column + k, row).attribute;
        styles.push_back(attribute == 0x1E ? 'T' : attribute == 0x5F ? 'B' : '?');
    }
    return styles;
}

using Arrange = void (*)(sim::PcConfig&);
using enum DriveSearch;

struct DiscoveryCase {
    const char* what;
    Arrange arrange;
    std::uint8_t named;                 // position on the command line, 0 for none
    std::optional<DriveSearch> result;  // none: the run ends with ErrorCode 14
    std::uint8_t drive_position;
    const char* label;  // the DRIVE on PORT field, 16 cells
    const char* label_styles;
    const char* vendor;    // 8 cells
    const char* product;   // 16 cells
    const char* revision;  // 4 cells
    bool in_download_mode;
    double min_seconds;  // virtual time of find_drive
    double max_seconds;
};

constexpr const char* BLANK_LABEL = "                ";
constexpr const char* BOX_STYLES = "BBBBBBBBBBBBBBBB";

// clang-format off
const std::vector<DiscoveryCase> DISCOVERY_CASES = {
    // The factory default PC: the drive is found at the first position scanned.
    {"drive on the secondary master", [](sim::PcConfig&) {}, 0, DriveFound, 3,
     "SECONDARY MASTER", "TTTTTTTTTTTTTTTT",
     "KV      ", "DVD-ROM QMX4417C", "1.00", true, 0.05, 0.3},
    // Positions 3 and 4 float: a full reset wait each; "1st" is covered by the revision.
    {"secondary channel empty, drive as primary slave",
     [](sim::PcConfig& c) { c.drive_at = 2; }, 0, DriveFound, 2,
     "PRIMARY SLAVE   ", "TTTTTTTTTTTTTBBB",
     "KV      ", "DVD-ROM QMX4417C", "1.00", true, 4.0, 4.3},
    {"named position holding the drive is taken without a scan",
     [](sim::PcConfig& c) { c.drive_at = 4; }, 4, DriveFound, 4,
     "SECONDARY SLAVE ", "TTTTTTTTTTTTTTTB",
     "KV      ", "DVD-ROM QMX4417C", "1.00", true, 0.05, 0.3},
    // Accepted on the busy reset alone; the INQUIRY is still tried; the entry cannot succeed.
    {"named position whose device stays busy",
     [](sim::PcConfig& c) { c.busy_at = 1; c.disk_at = 0; }, 1, NoDrive, 1,
     "PRIMARY MASTER  ", "TTTTTTTTTTTTTTBB",
     "KV      ", "DVD-ROM QMX4417C", "1st ", false, 8.9, 9.2},
    {"named empty position is forced and never confirms",
     [](sim::PcConfig& c) { c.disk_at = 0; }, 2, NoDrive, 2,
     "PRIMARY SLAVE   ", "TTTTTTTTTTTTTBBB",
     "KV      ", "DVD-ROM QMX4417C", "1st ", false, 8.9, 9.2},
    // The CD answers for its absent slave with status 0: position 4 costs a packet wait.
    {"named position holding another model, drive as primary slave",
     [](sim::PcConfig& c) { c.cdrom_at = 3; c.drive_at = 2; }, 3, DriveFound, 2,
     "PRIMARY SLAVE   ", "TTTTTTTTTTTTTBBB",
     "KV      ", "DVD-ROM QMX4417C", "1.00", true, 3.1, 3.4},
    {"product name in lower case",
     [](sim::PcConfig& c) { c.flash = firmware_with_product("dvd-rom qmx4417c"); },
     0, DriveFound, 3,
     "SECONDARY MASTER", "TTTTTTTTTTTTTTTT",
     "KV      ", "dvd-rom qmx4417c", "1.00", true, 0.05, 0.3},
    {"short product name with a zero after it",
     [](sim::PcConfig& c) { c.flash = firmware_with_product("QMX-4417C\0      "); },
     0, DriveFound, 3,
     "SECONDARY MASTER", "TTTTTTTTTTTTTTTT",
     "KV      ", "QMX-4417C       ", "1.00", true, 0.05, 0.3},
    {"short product name in lower case",
     [](sim::PcConfig& c) { c.flash = firmware_with_product("qmx-4417c\0      "); },
     0, DriveFound, 3,
     "SECONDARY MASTER", "TTTTTTTTTTTTTTTT",
     "KV      ", "qmx-4417c       ", "1.00", true, 0.05, 0.3},
    // Blank-padded, the short name is another product: the scan goes on and finds nothing.
    {"short product name followed by blanks",
     [](sim::PcConfig& c) { c.flash = firmware_with_product("QMX-4417C       "); c.disk_at = 0; },
     0, NoDrive, 0,
     BLANK_LABEL, BOX_STYLES, "        ", "                ", "    ", false, 6.9, 7.3},
    {"product name one character short",
     [](sim::PcConfig& c) { c.flash = firmware_with_product("DVD-ROM QMX4417 "); c.disk_at = 0; },
     0, NoDrive, 0,
     BLANK_LABEL, BOX_STYLES, "        ", "                ", "    ", false, 6.9, 7.3},
    {"another model as primary master, the drive absent",
     [](sim::PcConfig& c) { c.drive_at = 0; c.disk_at = 0; c.cdrom_at = 1; }, 0, std::nullopt, 0,
     BLANK_LABEL, BOX_STYLES, "        ", "                ", "    ", false, 6.9, 7.3},
    // Positions 4 and 2 each have a device 0 answering for the absent slave: two packet waits.
    {"another model on the secondary master, the drive as primary master",
     [](sim::PcConfig& c) { c.cdrom_at = 3; c.drive_at = 1; c.disk_at = 0; }, 0, DriveFound, 1,
     "PRIMARY MASTER  ", "TTTTTTTTTTTTTTBB",
     "KV      ", "DVD-ROM QMX4417C", "1.00", true, 6.1, 6.4},
    {"nothing on any position", [](sim::PcConfig& c) { c.drive_at = 0; c.disk_at = 0; },
     0, NoDrive, 0,
     BLANK_LABEL, BOX_STYLES, "        ", "                ", "    ", false, 7.9, 8.1},
    // The disk aborts the packet commands: its INQUIRY wait runs out, which is no model test.
    {"a hard disk alone", [](sim::PcConfig& c) { c.drive_at = 0; }, 0, NoDrive, 0,
     BLANK_LABEL, BOX_STYLES, "        ", "                ", "    ", false, 9.9, 10.3},
    {"drive whose INQUIRY reports an error",
     [](sim::PcConfig& c) { c.faults.drive.inquiry_reports_error = true; c.disk_at = 0; },
     0, NoDrive, 0,
     BLANK_LABEL, BOX_STYLES, "        ", "                ", "    ", false, 6.9, 7.3},
    {"drive still in download mode that leaves it",
     [](sim::PcConfig& c) { c.faults.drive.download_mode_at_power_up = true; }, 0, DriveFound, 3,
     "SECONDARY MASTER", "TTTTTTTTTTTTTTTT",
     "KV      ", "DVD-ROM QMX4417C", "1.00", true, 0.05, 0.3},
    {"drive still in download mode that does not leave it",
     [](sim::PcConfig& c) {
         c.faults.drive.download_mode_at_power_up = true;
         c.faults.drive.refuses_leave = true;
     }, 0, StillInDownloadMode, 3,
     "SECONDARY MASTER", "TTTTTTTTTTTTTTTT",
     "KV      ", "DVD-ROM QMX4417C", "1.00", true, 0.0, 0.2},
    {"drive that never confirms download mode",
     [](sim::PcConfig& c) { c.faults.drive.never_confirms_download = true; }, 0, NoDrive, 3,
     "SECONDARY MASTER", "TTTTTTTTTTTTTTTT",
     "KV      ", "DVD-ROM QMX4417C", "1.00", false, 3.0, 3.3},
    {"drive that expects another entry byte",
     [](sim::PcConfig& c) { c.faults.drive.entry_byte = 0xA5; }, 0, NoDrive, 3,
     "SECONDARY MASTER", "TTTTTTTTTTTTTTTT",
     "KV      ", "DVD-ROM QMX4417C", "1.00", false, 3.0, 3.3},
};
// clang-format on

// One drive_accepted call as the program saw it, with where the trace stood at that moment.
struct Report {
    std::uint8_t position;
    PositionChoice choice;
    bool reset_timed_out;
    std::string vendor;
    std::string product;
    std::string revision;
    std::size_t trace_lines;  // lines of the trace before the call
};

// Records every report and hands it on to the update's screen, so that every case also runs the
// update's own drawing.
class RecordingReporter final : public DiscoveryReporter {
  public:
    RecordingReporter(const SimFixture& sim, DiscoveryReporter& next) : sim_(sim), next_(next) {}

    void drive_accepted(const AcceptedDrive& drive) override {
        reports.push_back(Report{drive.position.number, drive.choice, drive.reset_timed_out,
                                 std::string(drive.identity.vendor_text()),
                                 std::string(drive.identity.product_text()),
                                 std::string(drive.identity.revision_text()), sim_.trace().size()});
        next_.drive_accepted(drive);
    }

    std::vector<Report> reports;

  private:
    const SimFixture& sim_;
    DiscoveryReporter& next_;
};

struct Outcome {
    std::optional<DriveSearch> result;
    std::optional<ErrorCode> fatal;
    double seconds = 0;
    std::vector<Report> reports;
};

// The tool's start as far as discovery needs it: the static screen and, for a named position,
// the label the command line writes.
Outcome run_discovery(SimFixture& sim, TaskFile& task_file, std::uint8_t named) {
    Screen screen(sim.machine());
    screen.draw_main_screen();
    if (named != 0) {
        const char* labels[] = {"", "PRIMARY MASTER", "PRIMARY SLAVE", "SECONDARY MASTER",
                                "SECONDARY SLAVE"};
        EXPECT_NE(task_file.name_position(named), nullptr);
        screen.put_title_text(26, 9, labels[named]);
    }
    DiscoveryScreen update_screen(screen);
    RecordingReporter recorder(sim, update_screen);
    ThrowingReporter reporter;
    DriveDiscovery discovery(task_file, recorder, reporter);
    Outcome outcome;
    const std::uint64_t start_us = sim.machine().virtual_time_us();
    try {
        outcome.result = discovery.find_drive();
    } catch (const FatalErrorRaised& raised) {
        outcome.fatal = raised.code;
    }
    outcome.seconds = static_cast<double>(sim.machine().virtual_time_us() - start_us) / 1e6;
    outcome.reports = recorder.reports;
    return outcome;
}

TEST(DriveDiscovery, FindsTheDriveOrSaysWhyNot) {
    for (const DiscoveryCase& c : DISCOVERY_CASES) {
        sim::PcConfig config = default_pc_config();
        config.machine.trace_to_memory = false;  // failed status waits are millions of reads
        c.arrange(config);
        SimFixture sim(config);
        TaskFile task_file(sim.machine());
        const Outcome outcome = run_discovery(sim, task_file, c.named);

        if (c.result) {
            EXPECT_FALSE(outcome.fatal) << c.what;
            EXPECT_EQ(outcome.result, c.result) << c.what;
        } else {
            EXPECT_EQ(outcome.fatal, ErrorCode::UnsuitableModel) << c.what;
        }
        EXPECT_EQ(task_file.drive_position(), c.drive_position) << c.what;
        const sim::SimMachine& machine = sim.machine();
        EXPECT_EQ(field_text(machine, 26, 9, 16), c.label) << c.what;
        EXPECT_EQ(field_styles(machine, 26, 9, 16), c.label_styles) << c.what;
        EXPECT_EQ(field_text(machine, 26, 11, 8), c.vendor) << c.what;
        EXPECT_EQ(field_text(machine, 26, 12, 16), c.product) << c.what;
        EXPECT_EQ(field_text(machine, 13, 15, 4), c.revision) << c.what;
        if (sim.drive() != nullptr) {
            EXPECT_EQ(sim.drive()->in_download_mode(), c.in_download_mode) << c.what;
        }
        EXPECT_GE(outcome.seconds, c.min_seconds) << c.what;
        EXPECT_LE(outcome.seconds, c.max_seconds) << c.what;
        if (outcome.result == DriveSearch::DriveFound) {
            EXPECT_FALSE(task_file.position_forced()) << c.what;
            EXPECT_FALSE(task_file.reset_timed_out()) << c.what;
        }
    }
}

// ---- what discovery reports ----

struct ReportCase {
    const char* what;
    Arrange arrange;
    std::uint8_t named;
    bool traced;  // off where a failed status wait would fill the trace with millions of reads
    std::optional<Report> report;  // none: nothing is reported (trace_lines not compared)
    const char* last_line_before;  // the last access of the search
    const char* first_line_after;  // the first of the entry into download mode
};

// clang-format off
const std::vector<ReportCase> REPORT_CASES = {
    // The scan finds the drive at its first position.
    {"drive on the secondary master", [](sim::PcConfig&) {}, 0, true,
     Report{3, PositionChoice::Scanned, false, "KV      ", "DVD-ROM QMX4417C", "1.00", 0},
     "in8 177 50", "out8 176 a0"},
    // The empty secondary channel's resets time out before the primary slave answers.
    {"secondary channel empty, drive as primary slave", [](sim::PcConfig& c) { c.drive_at = 2; },
     0, true,
     Report{2, PositionChoice::Scanned, true, "KV      ", "DVD-ROM QMX4417C", "1.00", 0},
     "in8 1f7 50", "out8 1f6 b0"},
    {"named position holding the drive", [](sim::PcConfig& c) { c.drive_at = 4; }, 4, true,
     Report{4, PositionChoice::Named, false, "KV      ", "DVD-ROM QMX4417C", "1.00", 0},
     "in8 177 50", "out8 176 b0"},
    // The named position holds another model: the scan takes over and reports its own find.
    {"named position holding another model", [](sim::PcConfig& c) { c.cdrom_at = 3; c.drive_at = 2; },
     3, true,
     Report{2, PositionChoice::Scanned, false, "KV      ", "DVD-ROM QMX4417C", "1.00", 0},
     "in8 1f7 50", "out8 1f6 b0"},
    // Taken on the busy reset alone, with the initial identity since its INQUIRY failed too.
    {"named position whose device stays busy", [](sim::PcConfig& c) { c.busy_at = 1; c.disk_at = 0; },
     1, false,
     Report{1, PositionChoice::Forced, true, "KV      ", "DVD-ROM QMX4417C", "1st ", 0},
     nullptr, nullptr},
    // Reported before the entry finds it stuck in download mode.
    {"drive still in download mode that does not leave it",
     [](sim::PcConfig& c) {
         c.faults.drive.download_mode_at_power_up = true;
         c.faults.drive.refuses_leave = true;
     }, 0, true,
     Report{3, PositionChoice::Scanned, false, "KV      ", "DVD-ROM QMX4417C", "1.00", 0},
     "in8 177 70", "out8 176 a0"},
    {"nothing on any position", [](sim::PcConfig& c) { c.drive_at = 0; c.disk_at = 0; }, 0, true,
     std::nullopt, nullptr, nullptr},
    {"another model as primary master, the drive absent",
     [](sim::PcConfig& c) { c.drive_at = 0; c.disk_at = 0; c.cdrom_at = 1; }, 0, true,
     std::nullopt, nullptr, nullptr},
};
// clang-format on

TEST(DriveDiscovery, ReportsTheAcceptedDriveOnceBetweenTheSearchAndTheEntry) {
    for (const ReportCase& c : REPORT_CASES) {
        sim::PcConfig config = default_pc_config();
        config.machine.trace_to_memory = c.traced;
        c.arrange(config);
        SimFixture sim(config);
        TaskFile task_file(sim.machine());
        const Outcome outcome = run_discovery(sim, task_file, c.named);

        if (!c.report) {
            EXPECT_TRUE(outcome.reports.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(outcome.reports.size(), 1u) << c.what;
        const Report& report = outcome.reports.front();
        EXPECT_EQ(report.position, c.report->position) << c.what;
        EXPECT_EQ(report.choice, c.report->choice) << c.what;
        EXPECT_EQ(report.reset_timed_out, c.report->reset_timed_out) << c.what;
        EXPECT_EQ(report.vendor, c.report->vendor) << c.what;
        EXPECT_EQ(report.product, c.report->product) << c.what;
        EXPECT_EQ(report.revision, c.report->revision) << c.what;
        // The position in use is the reported one by the time the entry starts.
        EXPECT_EQ(task_file.drive_position(), c.report->position) << c.what;
        if (c.traced) {
            const std::vector<std::string>& trace = sim.trace();
            ASSERT_GT(report.trace_lines, 0u) << c.what;
            ASSERT_LT(report.trace_lines, trace.size()) << c.what;
            EXPECT_EQ(trace[report.trace_lines - 1], c.last_line_before) << c.what;
            EXPECT_EQ(trace[report.trace_lines], c.first_line_after) << c.what;
        }
    }
}

// ---- register sequences ----

std::vector<std::string> lines_from(const std::vector<std::string>& trace,
                                    const std::string& first) {
    const auto found = std::find(trace.begin(), trace.end(), first);
    return std::vector<std::string>(found, trace.end());
}

TEST(DriveDiscovery, EntryIntoDownloadModeWritesOnlyItsRegisters) {
    SimFixture sim;  // drive at 3
    TaskFile task_file(sim.machine());
    const Outcome outcome = run_discovery(sim, task_file, 0);
    ASSERT_EQ(outcome.result, DriveSearch::DriveFound);
    // From the entry byte to the end: sector number, 80h, the wait, features 0, 80h, the wait.
    std::vector<std::string> entry = lines_from(sim.trace(), "out8 173 5a");
    ASSERT_FALSE(entry.empty());
    std::vector<std::string> collapsed;
    for (const std::string& line : entry) {
        if (line.rfind("in8 177", 0) == 0 && !collapsed.empty() &&
            collapsed.back().rfind("in8 177", 0) == 0) {
            collapsed.back() = line;  // keep the last read of each wait
        } else {
            collapsed.push_back(line);
        }
    }
    EXPECT_EQ(collapsed, (std::vector<std::string>{"out8 173 5a", "out8 177 80", "in8 177 70",
                                                   "out8 171 00", "out8 177 80", "in8 177 70"}));
}

TEST(DriveDiscovery, EntryStopsTheDiscBeforeTheDownloadCommands) {
    SimFixture sim;
    TaskFile task_file(sim.machine());
    ASSERT_EQ(run_discovery(sim, task_file, 0).result, DriveSearch::DriveFound);
    const std::vector<std::string>& trace = sim.trace();
    // The probe's INQUIRY, then the entry: device/head, status read, reset, and START STOP UNIT
    // twice (the first meets the unit attention of the reset), then the entry byte.
    const auto entry_byte = std::find(trace.begin(), trace.end(), "out8 173 5a");
    ASSERT_NE(entry_byte, trace.end());
    const auto packets = std::count(trace.begin(), entry_byte, "out16 170 001b");
    EXPECT_EQ(packets, 2);
    const auto resets = std::count(trace.begin(), entry_byte, "out8 177 08");
    EXPECT_EQ(resets, 2);  // the probe's and the entry's
    EXPECT_FALSE(sim.drive()->disc_spinning());
}

TEST(DriveDiscovery, DriveStuckInDownloadModeGetsOneLeaveCommandAndNothingAfter) {
    sim::PcConfig config = default_pc_config();
    config.faults.drive.download_mode_at_power_up = true;
    config.faults.drive.refuses_leave = true;
    SimFixture sim(config);
    TaskFile task_file(sim.machine());
    ASSERT_EQ(run_discovery(sim, task_file, 0).result, DriveSearch::StillInDownloadMode);
    const std::vector<std::string> tail = lines_from(sim.trace(), "out8 177 81");
    EXPECT_EQ(tail, (std::vector<std::string>{"out8 177 81", "in8 177 70"}));
    EXPECT_EQ(std::count(sim.trace().begin(), sim.trace().end(), "out8 177 81"), 1);
}

TEST(DriveDiscovery, ScanProbesThePositionsInTheirOrder) {
    sim::PcConfig config = default_pc_config();
    config.drive_at = 0;
    config.disk_at = 0;
    SimFixture sim(config);
    TaskFile task_file(sim.machine());
    ASSERT_EQ(run_discovery(sim, task_file, 0).result, DriveSearch::NoDrive);
    std::vector<std::string> resets;
    const std::vector<std::string>& trace = sim.trace();
    for (std::size_t k = 1; k < trace.size(); ++k) {
        if (trace[k] == "out8 177 08" || trace[k] == "out8 1f7 08") {
            resets.push_back(trace[k - 1] + ", " + trace[k]);
        }
    }
    EXPECT_EQ(resets,
              (std::vector<std::string>{"out8 176 a0, out8 177 08", "out8 176 b0, out8 177 08",
                                        "out8 1f6 b0, out8 1f7 08", "out8 1f6 a0, out8 1f7 08"}));
    // After a scan that accepted nothing the position in use is the primary master.
    EXPECT_EQ(task_file.task_file_base(), 0x1F0);
    EXPECT_EQ(task_file.device_select(), 0xA0);
    EXPECT_TRUE(task_file.reset_timed_out());
}

// ---- the model test ----

TEST(ProductNames, MatchAsWholeStringsWithLettersFolded) {
    struct Row {
        const char* product;
        const char* expected;
        bool match;
    };
    for (const Row row :
         {Row{"DVD-ROM QMX4417C", "DVD-ROM QMX4417C", true},
          Row{"dvd-rom qmx4417c", "DVD-ROM QMX4417C", true},
          Row{"DvD-RoM qMx4417c", "DVD-ROM QMX4417C", true},
          Row{"DVD-ROM QMX4417", "DVD-ROM QMX4417C", false},
          Row{"DVD-ROM QMX4417C", "DVD-ROM QMX4417", false},
          Row{"DVD_ROM QMX4417C", "DVD-ROM QMX4417C", false},     // '_' is not '-'
          Row{"DVD\x0DROM QMX4417C", "DVD-ROM QMX4417C", false},  // 0Dh is not '-' in any case
          Row{"QMX-4417C", "QMX-4417C", true}, Row{"QMX-4417C ", "QMX-4417C", false},
          Row{"", "QMX-4417C", false},
          Row{"\xC1MX-4417C", "\xE1MX-4417C", false}}) {  // no folding beyond a-z
        EXPECT_EQ(product_names_match(row.product, row.expected), row.match)
            << '"' << row.product << "\" against \"" << row.expected << '"';
    }
}

}  // namespace
}  // namespace odflash::test
