// The way back for a drive whose firmware no longer starts: its boot code holds BSY through
// every reset and answers no INQUIRY, so a scan for the model never finds it, while the named
// position takes it without identification and writes the image. The next power-up runs the
// new firmware.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sim_run.hpp"

namespace {

using namespace e2e;

struct PositionCase {
    int drive_at;
    int other;  // a position the drive is not on
};

class DamagedFirmware : public SimFolder, public ::testing::WithParamInterface<PositionCase> {
  protected:
    int run(const std::string& faults, const std::string& tool_arguments) const {
        return run_sim("--drive-at " + std::to_string(GetParam().drive_at) +
                           " --flash drive.bin --screen-bin screen.bin " + faults,
                       tool_arguments);
    }
};

TEST_P(DamagedFirmware, OnlyTheNamedPositionReachesItAndTheUpdateRestoresIt) {
    const Bytes image = write_sample_image(2, "SST39SF010");
    ASSERT_FALSE(image.empty());

    ASSERT_EQ(run("", "NONE"), 252) << "a new drive, flash kept as it came";
    const Bytes factory = read_file(directory / "drive.bin");
    const std::string damaged = "--fault drive-firmware-damaged";

    // Neither the scan nor another named position finds it; nothing is written.
    EXPECT_EQ(run(damaged, "FW"), 254);
    EXPECT_EQ(SavedScreen(directory / "screen.bin").text(22, 22, 45),
              "fail to initial IDE port, check the IDE port!");
    EXPECT_EQ(run(damaged, "FW " + std::to_string(GetParam().other)), 254);
    EXPECT_EQ(read_file(directory / "drive.bin"), factory);

    // Its own position, named, is taken without identification and written.
    ASSERT_EQ(run(damaged, "FW " + std::to_string(GetParam().drive_at)), 0);
    const SavedScreen screen(directory / "screen.bin");
    EXPECT_EQ(screen.text(13, 15, 4), "1st ");
    EXPECT_EQ(screen.text(31, 15, 4), "1.05");
    const Bytes flash = read_file(directory / "drive.bin");
    ASSERT_EQ(flash.size(), factory.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));

    // Power cycled, the drive starts the firmware written and answers a scan again.
    ASSERT_EQ(run("", "NONE"), 252);
    EXPECT_EQ(SavedScreen(directory / "screen.bin").text(13, 15, 4), "1.05");
}

INSTANTIATE_TEST_SUITE_P(Positions, DamagedFirmware,
                         ::testing::Values(PositionCase{1, 3}, PositionCase{2, 1},
                                           PositionCase{3, 4}, PositionCase{4, 3}),
                         [](const ::testing::TestParamInfo<PositionCase>& case_info) {
                             return "drive_at_" + std::to_string(case_info.param.drive_at);
                         });

}  // namespace
