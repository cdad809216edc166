// Runs that once ended 0 on a claim nothing had checked, each made as a user makes it with
// odflash-sim: a backup of a part that answered its status instead of its data, an update
// "written and verified" on a part that holds less than its row, and a state line that said
// "partly written" of a flash no command had reached.

#include <gtest/gtest.h>

#include <string>

#include "sim_run.hpp"

namespace {

using namespace e2e;

class Claims : public SimFolder {
  protected:
    bool exists(const std::string& name) const { return fs::exists(directory / name); }
    std::string error_text() const {
        const Bytes bytes = read_file(directory / "error.txt");
        return std::string(bytes.begin(), bytes.end());
    }
};

// A part stuck toggling after identification's reset, or busy answering its status from
// power-up: each block read twice in the same phase agreed with itself, and the 40h/00h pattern
// became a backup that the update wrote back as "written and verified".
TEST_F(Claims, ABackupOfAPartAnsweringItsStatusEndsWithTheReadErrorAndNoFile) {
    ASSERT_EQ(run_sim("--flash d.bin --program odflash-probe", ""), 0);
    const Bytes factory = read_file(directory / "d.bin");
    for (const char* fault : {"chip-stuck-after-reset", "chip-answers-status"}) {
        SCOPED_TRACE(fault);
        EXPECT_EQ(
            run_sim("--flash d.bin --fault " + std::string(fault) + " --program odflash-backup",
                    "OLD"),
            248);
        EXPECT_FALSE(exists("OLD.HEX"));
        EXPECT_FALSE(exists("OLD.HEX.PART"));
        EXPECT_EQ(read_file(directory / "d.bin"), factory);
    }
    // The same part once it has finished: the backup holds the flash and restores it, the
    // factory revision shown as the one the flash will announce.
    ASSERT_EQ(
        run_sim("--flash d.bin --fault chip-answers-status=100000 --program odflash-backup", "OLD"),
        0);
    ASSERT_EQ(run_sim("--flash d.bin --screen-bin screen.bin", "OLD"), 0);
    EXPECT_EQ(SavedScreen(directory / "screen.bin").text(31, 15, 4), "1.00");
    EXPECT_EQ(read_file(directory / "d.bin"), factory);
}

// Each block reads back right at its own turn on a part smaller than its row, the later banks
// folding onto the earlier ones; the read of everything after the last bank finds it.
TEST_F(Claims, AnUpdateOnAPartThatFoldsItsBanksEndsWithTheVerifyError) {
    ASSERT_FALSE(write_sample_image(4, "SST39SF020").empty());
    EXPECT_EQ(run_sim("--chip UNKNOWN --flash u.bin", "FW", "error.txt"), 245);
    EXPECT_NE(error_text().find("did not read back as written once the last bank was in"),
              std::string::npos)
        << error_text();
    EXPECT_EQ(run_sim("--chip UNKNOWN --flash u.bin --program odflash-verify", "FW"), 245);
    EXPECT_EQ(run_sim("--fault chip-wrong-id=0xBFB6 --flash w.bin", "FW", "error.txt"), 245);
    EXPECT_NE(error_text().find("the flash is partly written (bank 0, block 0"), std::string::npos)
        << error_text();
}

// The drive gone from the bus during the erase's unlock cycles: no erase reached the chip.
TEST_F(Claims, TheStateLineSaysUntouchedUntilAnEraseOrProgramWasSent) {
    ASSERT_EQ(run_sim("--flash new.bin --program odflash-probe", ""), 0);
    const Bytes factory = read_file(directory / "new.bin");
    ASSERT_FALSE(write_sample_image(2, "SST39SF010").empty());
    EXPECT_EQ(run_sim("--flash new.bin --fault drive-vanishes=8", "FW", "error.txt"), 246);
    EXPECT_EQ(read_file(directory / "new.bin"), factory);
    EXPECT_NE(error_text().find("the flash is untouched"), std::string::npos) << error_text();
    EXPECT_EQ(error_text().find("partly written"), std::string::npos) << error_text();
    // Nothing read the drive's status after the leave command.
    EXPECT_EQ(run_sim("--flash new.bin --fault drive-refuses-leave", "FW", "error.txt"), 0);
    EXPECT_NE(error_text().find("the drive was told to leave download mode"), std::string::npos)
        << error_text();
}

}  // namespace
