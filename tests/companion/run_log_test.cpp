// ODFLASH.LOG after a table of runs of every program on one drive and one folder: successes and
// failures, an update cut off by a power failure between its "started" and "finished" lines and
// the runs that follow it, and a folder that cannot be written. Each run is a power-up of the
// same PC: the flash and the folder are carried over.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "companion_rig.hpp"
#include "runlog/run_log_history.hpp"
#include "runlog/run_log_line.hpp"

namespace odflash::test {
namespace {

// The switch thrown off in the middle of a run.
struct PowerCut {};

// Inside this namespace the name hides odflash::Program, the class that Bench::run constructs for
// an update, so that class has to be written with its namespace there.
enum class Program : std::uint8_t { Update, Probe, Backup, Verify };

// One row of the table of runs. The status is the exit code expected of Bench::run, and a negative
// one also makes it arm the power cut, so it selects behaviour as well as the expected result.
struct LoggedStep {
    const char* name;
    Program program;
    std::vector<std::string> arguments;
    int status;  // -1: the power is cut once the update's "started" line is on the disk
    bool read_only = false;
    std::string image;  // what FW.HEX holds for this run; empty: the sound image
};

// The drive and its folder between runs.
struct Bench {
    std::string sound_image;
    // Empty only before the first run; from then on it is what the previous run left, a half-done
    // erase included.
    std::optional<std::vector<std::uint8_t>> flash;
    // While this is empty, Bench::run adds no ODFLASH.LOG to the folder.
    std::string log;

    // Builds a fresh rig from the carried flash and log, runs one program on it, and stores both
    // again for the next call. Calls therefore depend on their order. It returns the exit status,
    // -1 after a power cut, or -2 if the program ended without a status.
    int run(const LoggedStep& run, std::string& state_line, std::string& warning_rows) {
        sim::PcConfig config = run_pc_config();
        config.flash = flash;
        config.faults.machine.read_only_files = run.read_only;
        CompanionRig rig(config);
        // FW.HEX is put in afresh for each run, so the malformed image of one step does not reach
        // the next. Apart from the flash, only the log is carried over: a BACK.HEX written by the
        // backup is not.
        rig.sim.machine().add_file("FW.HEX", run.image.empty() ? sound_image : run.image);
        if (!log.empty()) rig.sim.machine().add_file("ODFLASH.LOG", log);
        // Counts the word with its quotation marks, as it stands in the event field, in the file
        // as the simulated disk holds it now. No file counts as 0, typed std::size_t so that both
        // returns deduce the same type.
        const auto count_started = [&] {
            const auto* bytes = rig.sim.machine().file_bytes("ODFLASH.LOG");
            if (bytes == nullptr) return std::size_t{0};
            const std::string text(bytes->begin(), bytes->end());
            std::size_t count = 0;
            for (std::size_t at = text.find("\"started\""); at != std::string::npos;
                 at = text.find("\"started\"", at + 1))
                ++count;
            return count;
        };
        // The carried log may already hold such lines. In the step that is cut, the first update's
        // line makes this 1, so the cut waits for a count of 2.
        const std::size_t started_before = count_started();
        // Well into the first erase: the pacer is asked every few thousand port accesses.
        std::size_t paces_after_start = 0;
        if (run.status < 0) {
            rig.sim.machine().set_pacer([&](std::uint64_t) {
                // The order of the two conditions matters: calls made before the new line is on
                // the disk are not counted. The 21st call that sees the line throws, and the
                // exception unwinds out of the running program to the catch below.
                if (count_started() > started_before && ++paces_after_start > 20) throw PowerCut{};
            });
        }
        std::optional<int> status;
        // Declared outside the try so that unwinding from a power cut does not destroy the program
        // before the catch block and the reads below. Being declared after the rig, it is
        // destroyed before the machine and handover it was given.
        std::unique_ptr<odflash::Program> update;
        try {
            if (run.program == Program::Update) {
                update = std::make_unique<odflash::Program>(rig.sim.machine(), rig.handover);
                status = run_as_started(rig.sim, "odflash", run.arguments, *update);
            } else {
                const CompanionKind kind = run.program == Program::Probe    ? CompanionKind::Probe
                                           : run.program == Program::Backup ? CompanionKind::Backup
                                                                            : CompanionKind::Verify;
                status = rig.run(kind, run.arguments);
            }
        } catch (const PowerCut&) {
            rig.sim.pc().cut_power();
            status = -1;
        }
        // Reached after a normal end and after a cut alike, so the next run starts from whatever
        // the interrupted erase left.
        flash = rig.sim.flash();
        if (const auto* bytes = rig.sim.machine().file_bytes("ODFLASH.LOG")) {
            log.assign(bytes->begin(), bytes->end());
        }
        const auto& report = rig.handover.exit_report;
        // A run that left no exit report gives an empty state line, in which the searches made by
        // the test find nothing.
        state_line = report ? report->line : std::string();
        warning_rows = rig.text_at(1, 4, 80) + "|" + rig.text_at(1, 5, 80);
        // No step expects -2, so a run without a status fails the comparison in the test.
        return status.value_or(-2);
    }
};

// The lines with the time left out: it follows the virtual clock of each run.
std::vector<std::string> lines_without_time(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    const std::string opening = "{\"time\":\"";
    // A d stands for any digit and every other character for itself. The opening is 9 characters
    // and this shape 20, so the closing quote and comma are at offset 29 and the rest of the line
    // starts at 31.
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    for (std::string line; std::getline(in, line);) {
        // The length is tested first because compare throws when its offset lies beyond the end;
        // it also keeps the indexing in the loop below within the line.
        bool timed = line.rfind(opening, 0) == 0 &&
                     line.size() > opening.size() + shape.size() + 2 &&
                     line.compare(opening.size() + shape.size(), 2, "\",") == 0;
        for (std::size_t i = 0; timed && i < shape.size(); ++i) {
            const char c = line[opening.size() + i];
            timed = shape[i] == 'd' ? c >= '0' && c <= '9' : c == shape[i];
        }
        EXPECT_TRUE(timed) << line;
        // A line beginning {"time":"2000-02-29T00:00:00Z","program": becomes one beginning
        // {"program":. A line that fails the check is kept whole, so it also shows up in the
        // caller's comparison.
        lines.push_back(timed ? "{" + line.substr(opening.size() + shape.size() + 2) : line);
    }
    return lines;
}

std::string logged(const std::string& program, const std::string& arguments,
                   const std::string& event, const std::string& revision_before,
                   const std::string& image, const std::string& checksum,
                   const std::string& revision_after, const std::string& status,
                   const std::string& flash, bool download_mode) {
    // The arguments, image, checksum, revision after and exit status are inserted as raw JSON, so
    // callers pass their quotation marks or null themselves. The other texts get their quotation
    // marks here. Position, drive names and part are fixed, so this fits only runs on that one
    // drive.
    return "{\"program\":\"" + program + "\",\"arguments\":[" + arguments + "],\"event\":\"" +
           event +
           "\",\"position\":3,\"drive\":{\"vendor\":\"KV\",\"product\":\"DVD-ROM QMX4417C\","
           "\"revision\":\"" +
           revision_before + "\"},\"part\":\"SST(SST39SF010)\",\"image\":" + image +
           ",\"image_checksum\":" + checksum + ",\"revision_after\":" + revision_after +
           ",\"exit_status\":" + status + ",\"flash\":\"" + flash +
           "\",\"download_mode\":" + (download_mode ? "true" : "false") + "}";
}

TEST(RunLog, HoldsOneLineARunAndTheUpdatesTwoAndSaysWhenTheLastUpdateWasCutOff) {
    const std::vector<std::uint8_t> image = sample_bytes(2);
    const std::string fw = banked_hex(image);
    const std::string sum = "\"" + sum_text(image) + "\"";
    const std::string bad = fw.substr(0, fw.size() / 2);
    // The order is part of the test: each run starts from the flash and log of the one before, and
    // the checks at the end refer to rows 6 to 8 by index. A row added or moved needs those
    // indices and the expected lines changed too.
    const LoggedStep runs[] = {
        {"update", Program::Update, {"FW"}, 0, false, ""},
        {"probe", Program::Probe, {}, 0, false, ""},
        {"backup", Program::Backup, {"BACK"}, 0, false, ""},
        {"verify", Program::Verify, {"fw", "3"}, 0, false, ""},
        {"update of a malformed image", Program::Update, {"FW"}, 249, false, bad},
        {"update cut off by a power failure", Program::Update, {"--yes", "FW", "3"}, -1, false, ""},
        {"probe after the cut", Program::Probe, {"3"}, 0, false, ""},
        {"verify after the cut", Program::Verify, {"FW"}, 245, false, ""},
        {"update again", Program::Update, {"FW", "3"}, 0, false, ""},
        {"probe after the update", Program::Probe, {}, 0, false, ""},
        {"update in a read-only folder", Program::Update, {"FW"}, 0, true, ""},
    };
    Bench bench{fw, std::nullopt, ""};
    std::vector<std::string> state_lines;
    std::vector<std::string> warning_rows;
    for (const LoggedStep& run : runs) {
        SCOPED_TRACE(run.name);
        std::string state_line;
        std::string rows;
        EXPECT_EQ(bench.run(run, state_line, rows), run.status);
        state_lines.push_back(state_line);
        warning_rows.push_back(rows);
    }

    const std::string checked = "\"FW.HEX\"";
    // Eleven runs give twelve lines. Two updates log both events, the malformed image only
    // "finished", the cut update only "started", and the read-only folder nothing; the six other
    // runs log one line each. The backup's checksum is taken from the flash after the last run,
    // which works because the later updates wrote the same image again.
    const std::vector<std::string> expected = {
        logged("odflash", "\"FW\"", "started", "1.00", checked, sum, "\"1.05\"", "null",
               "untouched", true),
        logged("odflash", "\"FW\"", "finished", "1.00", checked, sum, "\"1.05\"", "0", "written",
               false),
        logged("odflash-probe", "", "finished", "1.05", "null", "null", "null", "0", "untouched",
               false),
        logged("odflash-backup", "\"BACK\"", "finished", "1.05", "\"BACK.HEX\"",
               "\"" +
                   sum_text(std::vector<std::uint8_t>(bench.flash->begin(),
                                                      bench.flash->begin() + 0x20000)) +
                   "\"",
               "null", "0", "untouched", false),
        logged("odflash-verify", "\"fw\",\"3\"", "finished", "1.05", checked, sum, "null", "0",
               "untouched", false),
        logged("odflash", "\"FW\"", "finished", "1.05", checked, "null", "null", "249", "untouched",
               false),
        logged("odflash", "\"--yes\",\"FW\",\"3\"", "started", "1.05", checked, sum, "\"1.05\"",
               "null", "untouched", true),
        logged("odflash-probe", "\"3\"", "finished", "1.05", "null", "null", "null", "0",
               "untouched", false),
        logged("odflash-verify", "\"FW\"", "finished", "1.05", checked, sum, "null", "245",
               "untouched", false),
        logged("odflash", "\"FW\",\"3\"", "started", "1.05", checked, sum, "\"1.05\"", "null",
               "untouched", true),
        logged("odflash", "\"FW\",\"3\"", "finished", "1.05", checked, sum, "\"1.05\"", "0",
               "written", false),
        logged("odflash-probe", "", "finished", "1.05", "null", "null", "null", "0", "untouched",
               false),
    };
    EXPECT_EQ(lines_without_time(bench.log), expected);

    const std::string unfinished = std::string(UNFINISHED_UPDATE_TEXT);
    const std::string shown =
        "                 the last update of this drive did not finish:                  |"
        "                 run it again with the same image or the backup                 ";
    for (std::size_t index = 0; index < std::size(runs); ++index) {
        SCOPED_TRACE(runs[index].name);
        // The runs between the cut and the update that finished say so; no other does.
        const bool after_cut = index >= 6 && index <= 8;
        // Row 8 is the repeated update: it still shows the warning, since its own "finished" line
        // comes later. Row 9 no longer does.
        EXPECT_EQ(warning_rows[index] == shown, after_cut) << warning_rows[index];
        const bool says = state_lines[index].find(unfinished) != std::string::npos;
        // Row 8 is left out here, unlike on the screen: that update finished, so its state line
        // has nothing left to report.
        EXPECT_EQ(says, index == 6 || index == 7) << state_lines[index];
    }
    // The last run is the one in the read-only folder: failing to log is reported, but the update
    // still writes, verifies and ends 0.
    EXPECT_NE(state_lines.back().find("ODFLASH.LOG could not be written"), std::string::npos)
        << state_lines.back();
    EXPECT_NE(state_lines.back().find("odflash: written and verified"), std::string::npos)
        << state_lines.back();
}

TEST(RunLog, LinesAreJsonWithTheirTextsEscaped) {
    RunLogLine line;
    line.time_seconds = 951'782'400;  // 2000-02-29, a leap day
    line.program = "odflash";
    line.arguments = {"a\"b\\c", "tab\there", "\x82"};
    line.event = std::string(RUN_STARTED);
    line.flash = "untouched";
    EXPECT_EQ(format_run_log_line(line),
              "{\"time\":\"2000-02-29T00:00:00Z\",\"program\":\"odflash\",\"arguments\":"
              "[\"a\\\"b\\\\c\",\"tab\\u0009here\",\"\\u0082\"],\"event\":\"started\","
              "\"position\":null,\"drive\":null,\"part\":null,\"image\":null,"
              "\"image_checksum\":null,\"revision_after\":null,\"exit_status\":null,"
              "\"flash\":\"untouched\",\"download_mode\":false}");
    EXPECT_EQ(utc_time_text(0), "1970-01-01T00:00:00Z");
    // The last second of a year: one more would be day 20819 after 1970-01-01, which is
    // 2027-01-01.
    EXPECT_EQ(utc_time_text(1'798'761'599), "2026-12-31T23:59:59Z");
}

TEST(RunLog, AStartedLineAloneIsAnUnfinishedUpdate) {
    const auto entry = [](const char* program, const char* event, int position, const char* flash) {
        return std::string("{\"program\":\"") + program + "\",\"arguments\":[\"x\"],\"event\":\"" +
               event + "\",\"position\":" + std::to_string(position) +
               ",\"drive\":{\"vendor\":\"KV\"},\"flash\":\"" + flash + "\"}\n";
    };
    const std::string started = entry("odflash", "started", 3, "untouched");
    const std::string written = entry("odflash", "finished", 3, "written");
    const std::string partly = entry("odflash", "finished", 3, "partly_written");
    const std::string declined = entry("odflash", "finished", 3, "untouched");
    const std::string probe = entry("odflash-probe", "finished", 3, "untouched");
    EXPECT_FALSE(last_update_unfinished("", 3));
    EXPECT_TRUE(last_update_unfinished(started, 3));
    EXPECT_FALSE(last_update_unfinished(started, 1));
    EXPECT_FALSE(last_update_unfinished(started + written, 3));
    // A "finished" line that says partly written closes the update too: the question is whether
    // the run got to its end, not whether it succeeded.
    EXPECT_FALSE(last_update_unfinished(started + partly, 3));
    EXPECT_TRUE(last_update_unfinished(started + probe, 3));
    // A later update that ended with the flash untouched repaired nothing, so the earlier
    // "started" line still counts.
    EXPECT_TRUE(last_update_unfinished(started + declined, 3));
    // The first 20 characters are {"program":"odflash" with no closing brace, a line torn off
    // while being written. It must not pass for a finished update.
    EXPECT_TRUE(last_update_unfinished(started + started + written.substr(0, 20) + "\n", 3));
    EXPECT_TRUE(last_update_unfinished(written + started, 3));
    // Neither a line that is not JSON nor one lacking the event and position counts as a started
    // update.
    EXPECT_FALSE(last_update_unfinished("not json\n{\"program\":\"odflash\"}\n", 3));
}

}  // namespace
}  // namespace odflash::test
