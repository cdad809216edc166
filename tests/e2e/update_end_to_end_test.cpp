// odflash-sim from end to end on every simulated part: a new drive with its factory firmware
// (revision 1.00) is updated with an image of as many banks as the part holds (revision 1.05),
// and afterwards the flash file holds the image, the screen shows the checksum of the image's
// bytes and the new identity, and the next run finds the drive announcing the new revision.
// Each run is the program itself, started as a user starts it; the flash file carries the
// drive from one run to the next.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>

#include "sim_run.hpp"

namespace {

using namespace e2e;

std::string sum_of(const Bytes& bytes) {
    const unsigned sum = std::accumulate(bytes.begin(), bytes.end(), 0u) & 0xFFFF;
    char text[8];
    std::snprintf(text, sizeof text, "%04X", sum);
    return text;
}

enum class Outcome {
    Updated,       // exit 0, the whole image in the flash
    Refused,       // nothing erased: the image does not fit the size the tool's table gives
    BlockZeroHit,  // the write fails at the first block, which is left damaged
};

struct PartCase {
    const char* chip;
    std::uint32_t banks;
    Outcome outcome;
    int status;
};

std::ostream& operator<<(std::ostream& out, const PartCase& c) {
    return out << c.chip << " with " << c.banks << " banks";
}

class UpdateEndToEnd : public SimFolder, public ::testing::WithParamInterface<PartCase> {
  protected:
    // odflash-sim on this part with the drive's flash file, the screen saved; its exit status.
    int run_sim(const std::string& tool_arguments, const std::string& screen_file) {
        return SimFolder::run_sim(std::string("--chip '") + GetParam().chip +
                                      "' --flash drive.bin --screen-bin " + screen_file,
                                  tool_arguments);
    }
};

TEST_P(UpdateEndToEnd, NewDriveUpdatedAndNextRunSeesTheNewRevision) {
    const PartCase& c = GetParam();
    const Bytes image = write_sample_image(c.banks, c.chip);
    ASSERT_FALSE(image.empty());

    // A new drive: there is no image called NONE, so this run only finds the drive, shows its
    // factory revision and leaves the flash as it found it.
    ASSERT_EQ(run_sim("NONE", "before.bin"), 252);
    const Bytes factory = read_file(directory / "drive.bin");
    ASSERT_FALSE(factory.empty());
    EXPECT_EQ(SavedScreen(directory / "before.bin").text(13, 15, 4), "1.00");

    const int status = run_sim("FW", "update.bin");
    const SavedScreen screen(directory / "update.bin");
    const Bytes flash = read_file(directory / "drive.bin");
    ASSERT_EQ(status, c.status);
    ASSERT_EQ(flash.size(), factory.size());

    switch (c.outcome) {
        case Outcome::Updated: {
            // The image covers the flash, or its first banks where the part is larger.
            ASSERT_LE(image.size(), flash.size());
            EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
            EXPECT_TRUE(std::equal(flash.begin() + static_cast<std::ptrdiff_t>(image.size()),
                                   flash.end(),
                                   factory.begin() + static_cast<std::ptrdiff_t>(image.size())));
            EXPECT_EQ(screen.text(32, 19, 20), "[ " + sum_of(image) + " ]   Finished!");
            EXPECT_EQ(screen.text(26, 11, 8), "KV      ");
            EXPECT_EQ(screen.text(26, 12, 16), "DVD-ROM QMX4417C");
            EXPECT_EQ(screen.text(13, 15, 4), "1.00");
            EXPECT_EQ(screen.text(31, 15, 4), "1.05");
            EXPECT_EQ(screen.text(27, 22, 31), ">>> Please REBOOT your PC ! <<<");
            break;
        }
        case Outcome::Refused:
            EXPECT_EQ(flash, factory);
            EXPECT_EQ(screen.text(22, 22, 48), "flash size is smaller than the selected address!");
            break;
        case Outcome::BlockZeroHit: {
            EXPECT_EQ(screen.text(22, 22, 20), "fail to write flash!");
            // Only the first byte took a program command; the rest of the page load went unheard.
            std::size_t differing = 0;
            for (std::size_t k = 0; k < flash.size(); ++k) {
                differing += flash[k] != factory[k] ? 1 : 0;
            }
            EXPECT_LE(differing, 1u);
            EXPECT_TRUE(std::equal(flash.begin() + 128, flash.end(), factory.begin() + 128));
            break;
        }
    }

    // The drive powers up with whatever firmware its flash now holds.
    ASSERT_EQ(run_sim("NONE", "after.bin"), 252);
    const SavedScreen next(directory / "after.bin");
    EXPECT_EQ(next.text(13, 15, 4), c.outcome == Outcome::Updated ? "1.05" : "1.00");
    EXPECT_EQ(next.text(26, 11, 8), "KV      ");
    EXPECT_EQ(next.text(26, 12, 16), "DVD-ROM QMX4417C");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    EveryPart, UpdateEndToEnd,
    ::testing::Values(
        PartCase{"W29EE011", 2, Outcome::Updated, 0},  // DAh/C1h: the W29C011A's row
        PartCase{"W29C011A", 2, Outcome::Updated, 0},
        PartCase{"W29C512A", 1, Outcome::Updated, 0},
        PartCase{"AT29C010A", 2, Outcome::Updated, 0},
        PartCase{"MX29F001T", 2, Outcome::Updated, 0},
        PartCase{"MX29F001B", 2, Outcome::Updated, 0},
        PartCase{"SST39SF010", 2, Outcome::Updated, 0},
        PartCase{"SST39SF512", 1, Outcome::Updated, 0},
        PartCase{"V29C51001T", 2, Outcome::Updated, 0},
        PartCase{"V29C51001B", 2, Outcome::Updated, 0},
        PartCase{"AT29LV512", 1, Outcome::Updated, 0},
        PartCase{"AT49F512", 1, Outcome::Updated, 0},
        PartCase{"AT49F001NT", 2, Outcome::Updated, 0},  // chip erase once, before bank 0
        PartCase{"AT49F001N", 2, Outcome::Updated, 0},
        PartCase{"AT29C512", 1, Outcome::Updated, 0},
        PartCase{"AM29F010", 2, Outcome::Updated, 0},
        PartCase{"SST29EE010", 2, Outcome::Updated, 0},
        PartCase{"W29C020C", 4, Outcome::Updated, 0},
        PartCase{"SST39SF020", 4, Outcome::Updated, 0},
        PartCase{"SST39VF010", 2, Outcome::Updated, 0},
        PartCase{"SST39VF512", 1, Outcome::Updated, 0},
        // The top-boot parts never have 38000h-3FFFFh erased; the image carries the drive's boot
        // block there unchanged, so programming it changes nothing and verify passes.
        PartCase{"PM29F002T", 4, Outcome::Updated, 0},  // 128 KiB sectors, each erased once
        PartCase{"HY29F002T", 4, Outcome::Updated, 0},
        PartCase{"W49F002U", 4, Outcome::Updated, 0},
        // The V29C51002T/B hold 256 KiB, but the tool's table gives them 128 KiB: a four-bank
        // image is refused before anything is erased; two banks fit the table and are written.
        PartCase{"V29C51002T", 4, Outcome::Refused, 242},
        PartCase{"V29C51002B", 4, Outcome::Refused, 242},
        PartCase{"V29C51002T", 2, Outcome::Updated, 0},
        PartCase{"V29C51002B", 2, Outcome::Updated, 0},
        PartCase{"SST29EE512", 1, Outcome::Updated, 0},
        PartCase{"A29002T", 4, Outcome::Updated, 0},
        PartCase{"W29EE011P", 2, Outcome::Updated, 0},  // DAh/06h: the tool's first row
        // A part with ids the tool does not know gets the unknown row: page write, no erase.
        // A page-write part with such ids is updated like the known ones.
        PartCase{"e5:5a", 2, Outcome::Updated, 0},
        // A byte-program part with unknown ids takes only the first byte after the one program
        // command of a page and ignores the other 127; the last byte never reads back, and after
        // six attempts the run ends with the write error, block 0 hit.
        PartCase{"UNKNOWN_BYTE", 2, Outcome::BlockZeroHit, 247}),
    [](const ::testing::TestParamInfo<PartCase>& case_info) {
        std::string name = std::string(case_info.param.chip) + "_" +
                           std::to_string(case_info.param.banks) + "_banks";
        std::replace(name.begin(), name.end(), ':', '_');
        return name;
    });
// clang-format on

}  // namespace
