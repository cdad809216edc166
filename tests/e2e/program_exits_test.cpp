// Every program's ways out, as a user meets them: the exit status, the one state line on
// standard error after the screen, and whether what that line says of the flash is what the
// drive's flash file holds afterwards.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_run.hpp"

namespace e2e {
namespace {

// What the flash file holds after the run, compared with before it and with FW.HEX.
enum class FlashAfter {
    Unchanged,      // byte for byte as before the run
    HoldsTheImage,  // FW.HEX's banks at its start
    Changed,        // neither: an update stopped part way
};

struct ExitCase {
    const char* name;
    std::vector<std::string> prepare;  // odflash-sim runs before the one tested, "OPTIONS -- ARGS"
    std::string options;
    std::string arguments;
    int status;
    std::vector<std::string> said;  // each a part of the state line
    FlashAfter flash;
};

const std::string PROBE = "--program odflash-probe";
const std::string BACKUP = "--program odflash-backup";
const std::string VERIFY = "--program odflash-verify";
constexpr const char* UNTOUCHED = "the flash is untouched";

// clang-format off
const ExitCase EXIT_CASES[] = {
    {"update_usage", {}, "", "", 1, {"odflash: only the usage text"}, FlashAfter::Unchanged},
    {"update_written", {}, "", "FW", 0, {"odflash: written and verified: FW.HEX", "SECONDARY MASTER"}, FlashAfter::HoldsTheImage},
    {"update_no_image", {}, "", "NONE", 252, {"cannot open NONE.HEX", UNTOUCHED}, FlashAfter::Unchanged},
    {"update_no_drive_answered", {}, "--fault drive-firmware-damaged", "FW", 254, {"SECONDARY MASTER: a device that stayed busy through the reset", "PRIMARY MASTER", "`odflash FW 3`"}, FlashAfter::Unchanged},
    {"update_another_model_only", {}, "--drive-at 0 --cdrom-at 3 --cdrom-product 'QEMU DVD-ROM'", "FW", 254, {"SECONDARY MASTER: a drive of another model, QEMU DVD-ROM", "PRIMARY MASTER: the reset answered, no INQUIRY"}, FlashAfter::Unchanged},
    {"update_forced", {}, "--fault drive-firmware-damaged", "FW 3", 0, {"written and verified", "taken as named, without identification"}, FlashAfter::HoldsTheImage},
    {"update_block_fails", {}, "--fault chip-program-fails=0x2345", "FW", 245, {"partly written", "download mode"}, FlashAfter::Changed},
    {"update_sample_refused", {}, "--refuse-samples", "FW", 241, {"generated sample", UNTOUCHED}, FlashAfter::Unchanged},
    {"probe_found", {}, PROBE, "", 0, {"odflash-probe: found the drive on SECONDARY MASTER, flash part SST(SST39SF010), ID B5BFh", UNTOUCHED, "`odflash-backup NAME 3`"}, FlashAfter::Unchanged},
    {"probe_forced", {}, PROBE + " --fault drive-firmware-damaged", "3", 0, {"without identification", "vendor, model and revision were not read", UNTOUCHED}, FlashAfter::Unchanged},
    {"probe_no_drive_answered", {}, PROBE + " --fault drive-firmware-damaged", "", 254, {"odflash-probe: no DVD-ROM QMX4417C answered", "SECONDARY MASTER: a device that stayed busy", "`odflash-probe 3`"}, FlashAfter::Unchanged},
    {"probe_primary_master_of_another_model", {}, PROBE + " --drive-at 0 --cdrom-at 1 --disk-at 0", "", 241, {"odflash-probe: the primary master answers as another model"}, FlashAfter::Unchanged},
    {"probe_usage", {}, PROBE, "9 9", 1, {"odflash-probe: only the usage text"}, FlashAfter::Unchanged},
    {"backup_made", {}, BACKUP, "OLD", 0, {"odflash-backup: OLD.HEX holds 128 KiB of the flash of the drive on SECONDARY MASTER", UNTOUCHED, "`odflash OLD 3` writes it back"}, FlashAfter::Unchanged},
    {"backup_file_exists", {BACKUP + " -- OLD"}, BACKUP, "OLD", 253, {"OLD.HEX exists, and a backup never replaces a file", UNTOUCHED}, FlashAfter::Unchanged},
    {"backup_extension_typed", {}, BACKUP, "old.hex", 253, {"the extension was typed as part of the name"}, FlashAfter::Unchanged},
    {"backup_folder_missing", {}, BACKUP, "nowhere/OLD", 253, {"cannot make NOWHERE/OLD.HEX: there is no folder NOWHERE"}, FlashAfter::Unchanged},
    {"backup_out_of_memory", {}, BACKUP + " --fault out-of-memory=3", "OLD", 244, {"memory ran out", "no file was left", UNTOUCHED}, FlashAfter::Unchanged},
    {"backup_disk_full", {}, BACKUP + " --fault file-write-error=5000", "OLD", 251, {"not written whole", "no file was left", UNTOUCHED}, FlashAfter::Unchanged},
    {"backup_drive_vanishes", {}, BACKUP + " --fault drive-vanishes=2000", "OLD", 248, {"the drive did not answer a read of the flash", UNTOUCHED}, FlashAfter::Unchanged},
    {"verify_equal", {BACKUP + " -- OLD"}, VERIFY, "OLD", 0, {"odflash-verify: the flash of the drive on SECONDARY MASTER, flash part SST(SST39SF010) equals OLD.HEX", UNTOUCHED}, FlashAfter::Unchanged},
    {"verify_different", {}, VERIFY, "FW", 245, {"differs from FW.HEX in", "bytes; the first at bank 0", "`odflash FW 3` writes it", UNTOUCHED}, FlashAfter::Unchanged},
    {"verify_no_image", {}, VERIFY, "NONE", 252, {"cannot open NONE.HEX", UNTOUCHED}, FlashAfter::Unchanged},
};
// clang-format on

void PrintTo(const ExitCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgramExit : public SimFolder, public ::testing::WithParamInterface<ExitCase> {
  protected:
    int run(const std::string& options_and_arguments, const std::string& error_file) const {
        const std::size_t split = options_and_arguments.find(" -- ");
        return run_sim("--flash FLASH.BIN --stats " + options_and_arguments.substr(0, split),
                       options_and_arguments.substr(split + 4), error_file);
    }
};

TEST_P(ProgramExit, SaysInOneLineWhatTheFlashFileHolds) {
    const ExitCase& c = GetParam();
    const Bytes image = write_sample_image(2, "SST39SF010");
    // The drive as it comes, its flash kept in FLASH.BIN by a first run.
    ASSERT_EQ(run("--program odflash-probe -- ", "/dev/null"), 0);
    for (const std::string& step : c.prepare) {
        ASSERT_EQ(run(step, "/dev/null"), 0) << step;
    }
    const Bytes before = read_file(directory / "FLASH.BIN");
    ASSERT_EQ(before.size(), 128u * 1024);

    const std::string error_file = (directory / "stderr.txt").string();
    EXPECT_EQ(run(c.options + " -- " + c.arguments, error_file), c.status);

    const std::optional<StateLines> error = read_state_lines(error_file);
    ASSERT_TRUE(error);
    const std::string& line = error->line;
    const std::string& stats = error->stats;
    EXPECT_TRUE(error->more.empty())
        << "more than the state line and the stats: " << error->more.front();
    for (const std::string& part : c.said) {
        EXPECT_NE(line.find(part), std::string::npos)
            << "\"" << part << "\" missing from: " << line;
    }

    const Bytes after = read_file(directory / "FLASH.BIN");
    EXPECT_EQ(line.find("partly written") == std::string::npos, c.flash != FlashAfter::Changed)
        << line;
    EXPECT_EQ(line.find("written and verified") == std::string::npos,
              c.flash != FlashAfter::HoldsTheImage)
        << line;
    const bool holds_image =
        after.size() >= image.size() && std::equal(image.begin(), image.end(), after.begin());
    switch (c.flash) {
        case FlashAfter::Unchanged:
            EXPECT_EQ(after, before);
            EXPECT_NE(stats.find("\"flash\":\"untouched\""), std::string::npos) << stats;
            break;
        case FlashAfter::HoldsTheImage:
            EXPECT_TRUE(holds_image);
            EXPECT_NE(stats.find("\"flash\":\"written\""), std::string::npos) << stats;
            break;
        case FlashAfter::Changed:
            EXPECT_NE(after, before);
            EXPECT_FALSE(holds_image);
            EXPECT_NE(stats.find("\"flash\":\"partly_written\""), std::string::npos) << stats;
            break;
    }
    // Only the update ever leaves the drive in download mode, and then it says so.
    const bool in_download_mode = stats.find("\"download_mode\":true") != std::string::npos;
    EXPECT_EQ(in_download_mode, line.find("still in download mode") != std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, ProgramExit, ::testing::ValuesIn(EXIT_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A power cut placed on the command line, in each phase of the update, and the way back the
// documents give: the same update again, on the drive's position.
struct PlacedCut {
    const char* place;
    bool leaves_image;  // a cut in the read-back comes after the last byte was written
};

class PlacedPowerCut : public SimFolder, public ::testing::WithParamInterface<PlacedCut> {};

TEST_P(PlacedPowerCut, EndsWith130AndTheUpdateAgainRecovers) {
    const Bytes image = write_sample_image(2, "SST39SF010");
    const auto holds_image = [&] {
        const Bytes flash = read_file(directory / "FLASH.BIN");
        return flash.size() >= image.size() &&
               std::equal(image.begin(), image.end(), flash.begin());
    };
    const std::string error_file = (directory / "cut.txt").string();
    EXPECT_EQ(
        run_sim(std::string("--flash FLASH.BIN --power-cut ") + GetParam().place, "FW", error_file),
        130);
    const Bytes said = read_file(error_file);
    const std::string line(said.begin(), said.end());
    EXPECT_NE(line.find("switched off mid-run"), std::string::npos) << line;
    EXPECT_EQ(holds_image(), GetParam().leaves_image) << line;
    EXPECT_NE(line.find(GetParam().leaves_image ? "holds all of FW.HEX" : "partly written"),
              std::string::npos)
        << line;
    EXPECT_EQ(run_sim("--flash FLASH.BIN", "FW 3"), 0);
    EXPECT_TRUE(holds_image());
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, PlacedPowerCut,
                         ::testing::Values(PlacedCut{"erase", false}, PlacedCut{"erase:5", false},
                                           PlacedCut{"program", false},
                                           PlacedCut{"program:70000", false},
                                           PlacedCut{"verify:40", true}),
                         [](const auto& param_info) {
                             std::string name = param_info.param.place;
                             for (char& c : name) {
                                 if (c == ':') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The twin of one's own drive on every part: a backup holds what the update writes back, and of
// the V29C51002T and B, 256 KiB parts, that is 128 KiB. Given as the twin's flash, the rest of
// the part is erased, and the simulator says so.
class TwinOfTheDrive : public SimFolder, public ::testing::WithParamInterface<const char*> {};

TEST_P(TwinOfTheDrive, TheBackupIsTheFlashOfATwin) {
    const std::string chip = std::string("--chip ") + GetParam();
    ASSERT_EQ(run_sim(chip + " --flash DRIVE.BIN --program odflash-backup", "TWIN"), 0);
    const std::string error_file = (directory / "twin.txt").string();
    EXPECT_EQ(run_sim(chip + " --flash TWIN.HEX --program odflash-verify", "TWIN", error_file), 0);
    const Bytes said = read_file(error_file);
    const std::string lines(said.begin(), said.end());
    EXPECT_NE(lines.find("odflash-sim: TWIN.HEX holds 128 KiB of the " + std::string(GetParam()) +
                         "'s 256 KiB: the rest of the part is erased (FFh)"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("equals TWIN.HEX"), std::string::npos) << lines;
    // The twin takes the update as the drive does.
    write_sample_image(2, GetParam());
    EXPECT_EQ(run_sim(chip + " --flash TWIN.HEX", "FW"), 0);
    EXPECT_EQ(run_sim(chip + " --flash DRIVE.BIN", "FW"), 0);
    const Bytes drive = read_file(directory / "DRIVE.BIN");
    ASSERT_EQ(run_sim(chip + " --flash TWIN.HEX --program odflash-backup", "AFTER"), 0);
    ASSERT_EQ(run_sim(chip + " --flash DRIVE.BIN --program odflash-verify", "AFTER"), 0);
    EXPECT_EQ(drive.size(), 256u * 1024);
}

INSTANTIATE_TEST_SUITE_P(PartsLargerThanTheUpdate, TwinOfTheDrive,
                         ::testing::Values("V29C51002T", "V29C51002B"));

}  // namespace
}  // namespace e2e
