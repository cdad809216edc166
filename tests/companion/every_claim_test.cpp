// What the update and the backup claim at their exit, held against what the simulated PC saw,
// for every fault the PC can be given on one part of every family: no update ends 0 with the
// flash other than the image, no backup ends 0 with a file other than the flash as it was, no
// verify calls a different flash equal, and the state line's flash (untouched, partly written,
// written) is what the flash file shows and what the bus sent: an erase or program command decoded
// from the drive's own record of the write cycles, by the data sheets' JEDEC sequences.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "companion_rig.hpp"
#include "image/banked_image.hpp"
#include "odflash_sim/harness_faults.hpp"
#include "platform/sim/chip_models.hpp"

namespace odflash::test {
namespace {

using Writes = std::vector<sim::DownloadDrive::FlashWrite>;

// An erase (AA/55/80/AA/55 then 10h or 30h) or a program (AA/55/A0 then the data cycle): a
// command after which the chip's bytes may differ.
bool change_command_sent(const Writes& writes) {
    const auto is = [&](std::size_t at, std::uint32_t address, std::uint8_t data) {
        return at < writes.size() && writes[at].address == address && writes[at].data == data;
    };
    const auto unlock = [&](std::size_t at) {
        return is(at, 0x5555, 0xAA) && is(at + 1, 0x2AAA, 0x55);
    };
    for (std::size_t at = 0; at + 3 < writes.size(); ++at) {
        if (!unlock(at)) continue;
        if (is(at + 2, 0x5555, 0xA0)) return true;  // a data cycle follows: at + 3 exists
        if (is(at + 2, 0x5555, 0x80) && unlock(at + 3) && at + 5 < writes.size() &&
            (is(at + 5, 0x5555, 0x10) || writes[at + 5].data == 0x30)) {
            return true;
        }
    }
    return false;
}

bool holds(const std::string& text, const char* words) {
    return text.find(words) != std::string::npos;
}

// The first part of each family, and the part no row knows.
std::vector<std::string> one_part_of_each_family() {
    std::vector<std::string> parts;
    std::set<sim::ChipFamily> seen;
    for (const sim::ChipModel& model : sim::chip_models()) {
        if (seen.insert(model.family).second) parts.emplace_back(model.name);
    }
    parts.emplace_back("UNKNOWN");
    return parts;
}

// Every fault by name with its default value, and none.
std::vector<std::string> every_fault() {
    std::vector<std::string> names{""};
    for (const sim::FaultInfo& fault : sim::all_faults()) names.emplace_back(fault.name);
    return names;
}

sim::PcConfig config_for(const std::string& part, const std::string& fault) {
    sim::PcConfig config = run_pc_config();
    config.chip = part;
    if (!fault.empty()) {
        const std::string refused = sim::apply_fault(config.faults, fault, std::nullopt);
        EXPECT_TRUE(refused.empty()) << fault << ": " << refused;
    }
    return config;
}

class EveryClaim : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryClaim, TheUpdatesStateMatchesItsFlashAndItsCommands) {
    const std::string part = GetParam();
    for (const std::string& fault : every_fault()) {
        SCOPED_TRACE(part + " " + (fault.empty() ? "no fault" : fault));
        RunRig rig(config_for(part, fault));
        if (rig.sim.drive() == nullptr) continue;
        rig.sim.drive()->keep_flash_writes();
        const std::size_t part_bytes = rig.flash_before.size();
        const std::vector<std::uint8_t> image =
            sample_bytes(part_bytes > 0x10000 ? 2 : 1, part == "UNKNOWN" ? "SST39SF010" : part);
        rig.add_image(banked_hex(image));
        const std::optional<int> status = rig.run();
        ASSERT_TRUE(status.has_value());
        const std::vector<std::uint8_t> flash = rig.sim.flash();
        const std::optional<ExitReport>& report = rig.handover.exit_report;
        ASSERT_TRUE(report.has_value());
        const bool sent = change_command_sent(rig.sim.drive()->flash_writes());

        if (*status == 0) {
            ASSERT_GE(flash.size(), image.size());
            EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()))
                << "ended 0 with the flash other than the image";
        }
        EXPECT_EQ(report->flash == FlashOutcome::Written, *status == 0) << report->line;
        switch (report->flash) {
            case FlashOutcome::Untouched:
                EXPECT_EQ(flash, rig.flash_before) << report->line;
                EXPECT_FALSE(sent) << report->line;
                EXPECT_FALSE(holds(report->line, "partly written")) << report->line;
                break;
            case FlashOutcome::PartlyWritten:
                EXPECT_TRUE(sent) << report->line;
                EXPECT_TRUE(holds(report->line, "partly written")) << report->line;
                break;
            case FlashOutcome::Written:
                EXPECT_TRUE(sent) << report->line;
                EXPECT_TRUE(holds(report->line, "written and verified")) << report->line;
                break;
        }
        // Said in download mode only when it is; out of it only when the leave command went,
        // and then in those words.
        if (fault != "drive-refuses-leave" && fault != "drive-vanishes") {
            EXPECT_EQ(report->download_mode, rig.in_download_mode()) << report->line;
        }
        EXPECT_FALSE(holds(report->line, "out of download mode")) << report->line;
    }
}

TEST_P(EveryClaim, TheBackupHoldsTheFlashAsItWasOrIsNotThere) {
    const std::string part = GetParam();
    for (const std::string& fault : every_fault()) {
        SCOPED_TRACE(part + " " + (fault.empty() ? "no fault" : fault));
        CompanionRig rig(config_for(part, fault));
        if (rig.sim.drive() == nullptr) continue;
        rig.sim.drive()->keep_flash_writes();
        const std::vector<std::string> files_before = rig.files_but_the_log();
        const std::optional<int> status = rig.run(CompanionKind::Backup, {"FW"});
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(rig.sim.flash(), rig.flash_before);
        EXPECT_FALSE(change_command_sent(rig.sim.drive()->flash_writes()));
        // It never writes: its state line says the flash is untouched, whatever happened.
        const std::optional<ExitReport>& report = rig.handover.exit_report;
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->flash, FlashOutcome::Untouched) << report->line;
        EXPECT_FALSE(holds(report->line, "partly written")) << report->line;
        EXPECT_FALSE(holds(report->line, "out of download mode")) << report->line;
        const std::optional<std::string> file = rig.file("FW.HEX");
        if (*status != 0) {
            EXPECT_EQ(rig.files_but_the_log(), files_before) << *status;
            continue;
        }
        ASSERT_TRUE(file.has_value());
        const BankedImage backup = read_banked_image(
            std::span(reinterpret_cast<const std::uint8_t*>(file->data()), file->size()));
        ASSERT_FALSE(backup.problem.has_value());
        ASSERT_FALSE(backup.bytes.empty());
        // The part as the bus reaches it: an address space larger than the part repeats it.
        std::size_t differing = 0;
        std::size_t first = 0;
        for (std::size_t k = 0; k < backup.bytes.size(); ++k) {
            if (backup.bytes[k] != rig.flash_before[k % rig.flash_before.size()]) {
                if (differing++ == 0) first = k;
            }
        }
        EXPECT_EQ(differing, 0u) << "ended 0 with a file other than the flash, first at " << first;
    }
}

// A verify that ends 0 said the flash equals the image: here it differs in one byte of the
// last block, so no run may end 0.
TEST_P(EveryClaim, AVerifyNeverCallsADifferentFlashEqual) {
    const std::string part = GetParam();
    for (const std::string& fault : every_fault()) {
        SCOPED_TRACE(part + " " + (fault.empty() ? "no fault" : fault));
        CompanionRig rig(config_for(part, fault));
        if (rig.sim.drive() == nullptr) continue;
        const std::size_t banks = std::min<std::size_t>(2, rig.flash_before.size() / 0x10000);
        std::vector<std::uint8_t> image(
            rig.flash_before.begin(),
            rig.flash_before.begin() + static_cast<std::ptrdiff_t>(banks * 0x10000));
        image.back() ^= 0x01;
        rig.sim.machine().add_file("FW.HEX", banked_hex(image));
        const std::optional<int> status = rig.run(CompanionKind::Verify, {"FW"});
        ASSERT_TRUE(status.has_value());
        EXPECT_NE(*status, 0);
        EXPECT_EQ(rig.sim.flash(), rig.flash_before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    OnePartOfEachFamily, EveryClaim, ::testing::ValuesIn(one_part_of_each_family()),
    [](const ::testing::TestParamInfo<std::string>& part_info) {
        std::string name = part_info.param;
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

}  // namespace
}  // namespace odflash::test
