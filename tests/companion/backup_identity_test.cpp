// What a backup says of the identity it holds: found where the update looks or not, and set
// against what the drive answered.

#include "companion/backup_identity.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "companion_rig.hpp"

namespace odflash::test {
namespace {

using Inquiry = std::array<std::uint8_t, INQUIRY_DATA_BYTES>;

// INQUIRY data as the drive's firmware holds it: the header the update searches for, then the
// texts.
Inquiry inquiry_of(const char* revision) {
    Inquiry data{0x05, 0x80, 0x00, 0x31, 0x5B, 0x00, 0x00, 0x00};
    std::memcpy(data.data() + 8, "KV      DVD-ROM QMX4417C", 24);
    std::memcpy(data.data() + 32, revision, 4);
    return data;
}

std::vector<std::uint8_t> image_with(std::size_t banks, std::size_t at, const Inquiry& block) {
    std::vector<std::uint8_t> image(banks * 0x10000, 0xFF);
    std::copy(block.begin(), block.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    return image;
}

TEST(BackupIdentity, FoundWhereTheUpdateLooksAndSetAgainstTheDrive) {
    struct Case {
        const char* what;
        std::size_t banks;
        std::size_t at;
        Inquiry drive;
        IdentityMatch match;
        const char* line;
    };
    const Inquiry none{};
    const Case cases[] = {
        {"the drive's, in the last bank", 2, 0x16000, inquiry_of("1.00"), IdentityMatch::DriveOwn,
         "Identity : KV DVD-ROM QMX4417C 1.00 at 16000h, the drive's"},
        {"another revision", 2, 0x10010, inquiry_of("1.07"), IdentityMatch::Other,
         "Identity : KV DVD-ROM QMX4417C 1.00 at 10010h, not the drive's"},
        {"the drive never asked", 1, 0x6000, none, IdentityMatch::DriveUnread,
         "Identity : KV DVD-ROM QMX4417C 1.00 at 06000h; drive not asked"},
        // The update searches the first 32 KiB of the last bank only.
        {"in the first of two banks", 2, 0x6000, inquiry_of("1.00"), IdentityMatch::None,
         "Identity : none where the update looks; AFTER stays blank"},
        {"in the upper half of the last bank", 2, 0x18000, inquiry_of("1.00"), IdentityMatch::None,
         "Identity : none where the update looks; AFTER stays blank"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> image = image_with(c.banks, c.at, inquiry_of("1.00"));
        const BackupIdentity identity = find_backup_identity(image, c.drive);
        EXPECT_EQ(identity.match, c.match);
        EXPECT_EQ(identity_screen_line(identity), c.line);
        if (c.match != IdentityMatch::None) {
            EXPECT_EQ(identity.address, c.at);
        }
    }
}

// On the screen of a new drive's backup, row 20, and in its state line: where the update will
// find it.
TEST(BackupIdentity, ABackupOfANewDriveSaysWhereItsIdentityStands) {
    CompanionRig rig;
    ASSERT_EQ(rig.run(CompanionKind::Backup, {"FW"}), 0);
    EXPECT_EQ(rig.text_at(15, 20, 58),
              "Identity : KV DVD-ROM QMX4417C 1.00 at 16000h, the drive's");
    const std::optional<ExitReport>& report = rig.handover.exit_report;
    ASSERT_TRUE(report.has_value());
    EXPECT_NE(report->line.find("it holds the drive's identity (KV DVD-ROM QMX4417C 1.00) at "
                                "16000h, where the update finds it"),
              std::string::npos)
        << report->line;
}

// A part answering its status says so, on the screen and in the state line.
TEST(BackupIdentity, APartAnsweringItsStatusIsNamedSo) {
    sim::PcConfig config = run_pc_config();
    config.faults.chip.answers_status = true;
    CompanionRig rig(config);
    ASSERT_EQ(rig.run(CompanionKind::Backup, {"FW"}), 248);
    EXPECT_EQ(rig.text_at(22, 22, 49), "fail to read flash! part answers status, not data");
    const std::optional<ExitReport>& report = rig.handover.exit_report;
    ASSERT_TRUE(report.has_value());
    EXPECT_NE(report->line.find("the flash part answered its status instead of its data at 00000h"),
              std::string::npos)
        << report->line;
    EXPECT_EQ(report->flash, FlashOutcome::Untouched);
}

}  // namespace
}  // namespace odflash::test
