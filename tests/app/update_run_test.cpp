// The update run on the simulated PC: the progress display, a complete update with its
// screen, the identification passes, the timing restore, and every way the run can fail, each
// caused by a fault of the simulated PC, with what it leaves on the screen, in the flash and in
// the drive.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "run_rig.hpp"
#include "screen/progress_banner.hpp"
#include "support/flash_cycles.hpp"

namespace odflash::test {
namespace {

constexpr std::uint32_t BANK = 0x10000;

std::string hex_record(std::uint8_t type, std::uint16_t address,
                       const std::vector<std::uint8_t>& data = {}) {
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address,
                  type);
    std::string record = text;
    for (const std::uint8_t byte : data) {
        std::snprintf(text, sizeof text, "%02X", byte);
        record += text;
        sum += byte;
    }
    std::snprintf(text, sizeof text, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return record + text;
}

std::vector<std::uint8_t> first_bytes(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)};
}

// --- the progress display ----------------------------------------------------------------------

// Before each percentage the run puts the cursor at column 50 of row 19; the screen at that
// moment is what the operator saw after the block before. The first such moment of a bank is
// the "Updating : 00%" line itself, which also ends in column 50.
class ProgressDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        image = sample_bytes(2);
        rig.add_image(banked_hex(image));
        rig.sim.machine().set_console_listener([this](const TextScreen& screen) {
            if (screen.cursor_column() == 50 && screen.cursor_row() == 19) {
                moments.push_back(screen.cells());
            }
        });
        ASSERT_EQ(rig.run(), 0);
        rig.sim.machine().set_console_listener(nullptr);
    }

    // The first moment of the first bank: its "Updating : 00%" line.
    std::size_t bank_start() const {
        for (std::size_t i = 0; i < moments.size(); ++i) {
            if (text(moments[i], 36, 19, 14) == "Updating : 00%") {
                return i;
            }
        }
        return moments.size();
    }
    // The screen after block n (1 to 512) of the first bank.
    std::string after_block(int n, int column, int row, std::size_t length) const {
        return text(moments.at(bank_start() + static_cast<std::size_t>(n) + 1), column, row,
                    length);
    }
    static std::string text(const std::array<ScreenCell, 2000>& cells, int column, int row,
                            std::size_t length) {
        std::string out;
        for (std::size_t k = 0; k < length; ++k) {
            out.push_back(static_cast<char>(
                cells[static_cast<std::size_t>((row - 1) * 80 + column - 1) + k].glyph));
        }
        return out;
    }

    RunRig rig;
    std::vector<std::uint8_t> image;
    std::vector<std::array<ScreenCell, 2000>> moments;
};

TEST_F(ProgressDisplay, PercentageAndBannerAfterTheBlocksThatMatter) {
    ASSERT_GE(moments.size(), bank_start() + 515);
    const std::string logo(progress_banner_line(11)->text);
    const std::string blank_logo(logo.size(), ' ');
    EXPECT_EQ(after_block(1, 36, 19, 15), "Updating : 00% ");
    // 52 blocks are 10.2 percent: 10, and the banner starts only above 10.
    EXPECT_EQ(after_block(52, 47, 19, 3), "10%");
    EXPECT_EQ(after_block(52, 51, 7, logo.size()), blank_logo);
    EXPECT_EQ(after_block(56, 47, 19, 3), "10%");
    EXPECT_EQ(after_block(57, 47, 19, 3), "11%");
    EXPECT_EQ(after_block(57, 51, 7, logo.size()), logo);
    EXPECT_EQ(after_block(512, 36, 19, 15), "Updating : 100%");
    EXPECT_EQ(after_block(512, 51, 13, progress_banner_line(91)->text.size()),
              std::string(progress_banner_line(91)->text));
}

TEST_F(ProgressDisplay, BankReportBetweenBanks) {
    const std::size_t start = bank_start();
    ASSERT_GE(moments.size(), start + 516);
    // After the report the cursor comes back to column 50 once more, before the blanks.
    EXPECT_EQ(text(moments[start + 514], 36, 19, 16), "Bank0 OK!       ");
    EXPECT_EQ(text(moments[start + 514], 30, 19, 6), "      ");
    // The next bank starts its own line: "Updating : 00%" again, the report covered.
    EXPECT_EQ(text(moments[start + 515], 30, 19, 20), "      Updating : 00%");
    EXPECT_EQ(text(moments[start + 515], 1, 20, 16), std::string(16, ' '));
}

// --- a complete update ------------------------------------------------------------------------

TEST(UpdateRun, TwoBanksWrittenWithTheNewIdentityAndChecksum) {
    RunRig rig;
    const std::vector<std::uint8_t> image = sample_bytes(2);
    rig.add_image(banked_hex(image));
    ASSERT_EQ(rig.run(), 0);
    EXPECT_EQ(rig.sim.flash(), image);
    EXPECT_EQ(rig.text_at(27, 18, 31), ">>> FIRMWARE CHECK SUM CODE <<<");
    EXPECT_EQ(rig.text_at(32, 19, 20), "[ " + sum_text(image) + " ]   Finished!");
    EXPECT_EQ(rig.text_at(26, 11, 8), "KV      ");
    EXPECT_EQ(rig.text_at(26, 12, 16), "DVD-ROM QMX4417C");
    EXPECT_EQ(rig.text_at(13, 15, 4), "1.00");
    EXPECT_EQ(rig.text_at(31, 15, 4), "1.05");
    EXPECT_EQ(rig.text_at(27, 22, 31), ">>> Please REBOOT your PC ! <<<");
    EXPECT_FALSE(rig.in_download_mode());
    EXPECT_EQ(rig.sim.machine().screen().cursor_column(), 1);
    EXPECT_EQ(rig.sim.machine().screen().cursor_row(), 24);
    EXPECT_EQ(rig.sim.machine().screen().cursor_shape(), 2);
    EXPECT_EQ(rig.sim.machine().live_block_count(), 0u);
    EXPECT_EQ(rig.sim.machine().open_file_count(), 0u);
}

TEST(UpdateRun, EndOfFileRecordAloneWritesOneBankOfZeros) {
    RunRig rig;
    rig.add_image(hex_record(0x01, 0));
    ASSERT_EQ(rig.run(), 0);
    const std::vector<std::uint8_t> flash = rig.sim.flash();
    EXPECT_TRUE(
        std::all_of(flash.begin(), flash.begin() + BANK, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(flash.begin() + BANK, flash.end(), rig.flash_before.begin() + BANK));
    EXPECT_EQ(rig.text_at(32, 19, 20), "[ 0000 ]   Finished!");
    // No identity block: VENDOR and MODEL keep the drive's own, AFTER FIRMWARE stays blank.
    EXPECT_EQ(rig.text_at(26, 11, 8), "KV      ");
    EXPECT_EQ(rig.text_at(26, 12, 16), "DVD-ROM QMX4417C");
    EXPECT_EQ(rig.text_at(31, 15, 4), "    ");
}

TEST(UpdateRun, ChecksumWrapsAtSixteenBits) {
    // 258 bytes FFh sum to 65790, which shows as 00FE.
    RunRig rig;
    rig.add_image(hex_record(0x00, 0x0000, std::vector<std::uint8_t>(255, 0xFF)) +
                  hex_record(0x00, 0x4000, std::vector<std::uint8_t>(3, 0xFF)) +
                  hex_record(0x01, 0));
    ASSERT_EQ(rig.run(), 0);
    EXPECT_EQ(rig.text_at(32, 19, 20), "[ 00FE ]   Finished!");
}

TEST(UpdateRun, NewIdentityReplacesTheDrivesOwnOnTheScreen) {
    RunRig rig;
    sample_image::SampleRequest request;
    request.bank_count = 1;
    request.vendor = "NEWVENDR";
    request.product = "dvd-rom Qmx4417c";  // the served model, letters in any case
    request.revision = "2.0";
    const std::vector<std::uint8_t> image = sample_image::make_sample_image(request).bytes;
    rig.add_image(banked_hex(image));
    ASSERT_EQ(rig.run(), 0);
    EXPECT_EQ(rig.text_at(26, 11, 8), "NEWVENDR");
    EXPECT_EQ(rig.text_at(26, 12, 16), "dvd-rom Qmx4417c");
    EXPECT_EQ(rig.text_at(31, 15, 4), "2.0 ");
    EXPECT_EQ(rig.text_at(13, 15, 4), "1.00");
}

// After a completed update the state line says where the drive was found and what part it
// carries, and the flash is reported written; the leave command was sent, and the line says so
// rather than claim a drive state nothing read back.
TEST(UpdateRun, StateLineSaysWhereTheDriveWasFoundAndWhichPart) {
    struct Case {
        std::vector<std::string> arguments;
        std::string chip;
        std::string says;
    };
    const Case cases[] = {
        {{"FW"},
         "SST39SF010",
         "on SECONDARY MASTER; flash part SST(SST39SF010); the drive was told to leave download "
         "mode: reboot"},
        {{"FW", "3"}, "SST39SF010", "on SECONDARY MASTER; flash part"},
        {{"FW", "1"},
         "SST39SF010",
         "on SECONDARY MASTER (found by the scan, not on the position named, PRIMARY MASTER)"},
        {{"FW"},
         "e5:5a",
         "its flash part is none the tool knows, taken as \"Unknown Flash Memory\""},
    };
    for (const Case& c : cases) {
        sim::PcConfig config = run_pc_config();
        config.chip = c.chip;
        RunRig rig(config);
        rig.add_image(banked_hex(sample_bytes(2)));
        ASSERT_EQ(rig.run(c.arguments), 0);
        const std::optional<ExitReport>& report = rig.handover.exit_report;
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->flash, FlashOutcome::Written);
        EXPECT_FALSE(report->download_mode);
        EXPECT_NE(report->line.find(c.says), std::string::npos) << report->line;
    }
}

// A part that holds less than its row says answers every address, the upper banks folding onto
// the lower ones: each block reads back right at its own turn. The read of everything after
// the last bank finds the earlier banks overwritten; the run ends with the verify error, the
// drive told to leave download mode first.
TEST(UpdateRun, ReadBackAfterTheLastBankFindsAPartThatFolds) {
    struct Case {
        const char* what;
        const char* chip;
        std::uint16_t wrong_id;  // 0: the part's own
    };
    const Case cases[] = {
        {"unknown part of 128 KiB taken as 512 KiB", "UNKNOWN", 0},
        {"SST39SF010 answering as the 256 KiB SST39SF020", "SST39SF010", 0xBFB6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::PcConfig config = run_pc_config();
        config.chip = c.chip;
        if (c.wrong_id != 0) {
            config.faults.chip.wrong_id = true;
            config.faults.chip.wrong_id_value = c.wrong_id;
        }
        RunRig rig(config);
        const std::vector<std::uint8_t> image = sample_bytes(4);
        rig.add_image(banked_hex(image));
        ASSERT_EQ(rig.run(), 245);
        EXPECT_EQ(rig.text_at(22, 22, 20), "verify flash failed!");
        EXPECT_FALSE(rig.in_download_mode());
        const std::vector<std::uint8_t> flash = rig.sim.flash();
        EXPECT_NE(first_bytes(flash, 2 * BANK), first_bytes(image, 2 * BANK));
        const std::optional<ExitReport>& report = rig.handover.exit_report;
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->flash, FlashOutcome::PartlyWritten);
        EXPECT_FALSE(report->download_mode);
        EXPECT_NE(report->line.find("did not read back as written once the last bank was in: the "
                                    "flash is partly written (bank 0, block 0"),
                  std::string::npos)
            << report->line;
        EXPECT_NE(report->line.find("the drive was told to leave download mode: keep the power on"),
                  std::string::npos)
            << report->line;
    }
}

// Nothing reads the drive's status after the leave command, so a drive that stays in download
// mode is not reported out of it.
TEST(UpdateRun, StateLineSaysTheLeaveCommandWasSentNotThatItWorked) {
    sim::PcConfig config = run_pc_config();
    config.faults.drive.refuses_leave = true;
    RunRig rig(config);
    rig.add_image(banked_hex(sample_bytes(2)));
    ASSERT_EQ(rig.run(), 0);
    ASSERT_TRUE(rig.in_download_mode());
    const std::optional<ExitReport>& report = rig.handover.exit_report;
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->line.find("out of download mode"), std::string::npos) << report->line;
    EXPECT_NE(report->line.find("the drive was told to leave download mode"), std::string::npos)
        << report->line;
}

// The identification passes are the autoselect entries the chip sees: AA at 5555h, 55 at 2AAAh,
// 90h at 5555h.
std::size_t autoselect_entries(const std::vector<std::string>& trace) {
    const std::array<BusCycle, 3> entry{
        {{true, 0x5555, 0xAA}, {true, 0x2AAA, 0x55}, {true, 0x5555, 0x90}}};
    const std::vector<BusCycle> cycles = flash_cycles(trace);
    std::size_t count = 0;
    for (std::size_t i = 0; i + entry.size() <= cycles.size(); ++i) {
        count +=
            std::equal(entry.begin(), entry.end(), cycles.begin() + static_cast<std::ptrdiff_t>(i))
                ? 1
                : 0;
    }
    return count;
}

// Now and then a read-back comes out wrong (a bit flipped on the bus): the block is programmed
// and read again, and the update completes.
TEST(UpdateRun, ReadBackErrorsAreRetried) {
    sim::PcConfig config = run_pc_config();
    config.faults.chip.read_flip_per_million = 2000;
    RunRig rig(config);
    const std::vector<std::uint8_t> image = sample_bytes(1);
    rig.add_image(banked_hex(image));
    ASSERT_EQ(rig.run(), 0);
    EXPECT_EQ(first_bytes(rig.sim.flash(), BANK), image);
    EXPECT_EQ(rig.text_at(32, 19, 20), "[ " + sum_text(image) + " ]   Finished!");
}

// A weak byte that takes only after some failed programs: a block has six attempts in all,
// program and verify failures counted together. Five failures, and the sixth attempt saves the
// block; six, and the run ends without the seventh attempt that would have saved it. Byte-program
// parts without DQ5, where every attempt reaches the part and the read-back judges it.
struct WeakByteCase {
    const char* chip;
    std::uint32_t failed_programs;
    int status;
};

// clang-format off
constexpr WeakByteCase WEAK_BYTE_CASES[] = {
    {"SST39SF010", 1, 0},
    {"SST39SF010", 5, 0},
    {"SST39SF010", 6, 245},  // verify flash failed!
    {"SST39SF020", 5, 0},
    {"SST39SF020", 6, 245},
};
// clang-format on

TEST(UpdateRun, BlockSavedByItsSixthAttemptAndNoSeventhMade) {
    for (const WeakByteCase& c : WEAK_BYTE_CASES) {
        SCOPED_TRACE(std::string(c.chip) + " failing " + std::to_string(c.failed_programs));
        sim::PcConfig config = run_pc_config();
        config.chip = c.chip;
        config.faults.chip.program_fail_address = 0x1234;
        config.faults.chip.program_fail_times = c.failed_programs;
        RunRig rig(config);
        const std::vector<std::uint8_t> image = sample_bytes(1, c.chip);
        ASSERT_NE(image[0x1234], 0xFF) << "the weak byte must need a bit cleared";
        rig.add_image(banked_hex(image));
        EXPECT_EQ(rig.run(), c.status);
        if (c.status == 0) {
            EXPECT_EQ(first_bytes(rig.sim.flash(), BANK), image);
        } else {
            EXPECT_EQ(rig.sim.flash()[0x1234], 0xFF);
        }
    }
}

// Without an image file the run ends right after identification, with little to trace.
TEST(UpdateRun, KnownChipTakesOneIdentificationPass) {
    RunRig rig(run_pc_config(true));
    ASSERT_EQ(rig.run(), 252);
    EXPECT_EQ(autoselect_entries(rig.sim.trace()), 1u);
}

TEST(UpdateRun, UnknownChipTakesFivePassesThenGoesOn) {
    sim::PcConfig config = run_pc_config(true);
    config.chip = "e5:5a";
    RunRig rig(config);
    ASSERT_EQ(rig.run(), 252);
    EXPECT_EQ(autoselect_entries(rig.sim.trace()), 5u);
    EXPECT_EQ(rig.program->chip_identification.chip_index, UNKNOWN_CHIP_INDEX);
}

// The configuration spaces of the PC's PCI functions, where the IDE timing lives.
std::vector<std::array<std::uint8_t, 256>> pci_spaces(sim::SimMachine& machine) {
    std::vector<std::array<std::uint8_t, 256>> spaces;
    for (const sim::PciFunction& function : machine.pci_bus().functions()) {
        spaces.push_back(function.space);
    }
    return spaces;
}

// The timing as it stood when the checksum heading went up (download mode not yet left) and
// when the reboot notice went up.
struct TimingMoments {
    std::vector<std::array<std::uint8_t, 256>> at_checksum;
    std::vector<std::array<std::uint8_t, 256>> at_reboot_notice;
};

TimingMoments timing_moments(const std::string& chip) {
    sim::PcConfig config = run_pc_config();
    config.chip = chip;
    RunRig rig(config);
    rig.add_image(hex_record(0x01, 0));
    TimingMoments moments;
    sim::SimMachine& machine = rig.sim.machine();
    const auto shows = [](const TextScreen& screen, int column, int row, std::string_view text) {
        for (std::size_t k = 0; k < text.size(); ++k) {
            if (screen.cell(column + static_cast<int>(k), row).glyph != text[k]) {
                return false;
            }
        }
        return true;
    };
    machine.set_console_listener([&](const TextScreen& screen) {
        if (moments.at_checksum.empty() && shows(screen, 27, 18, ">>> FIRMWARE")) {
            moments.at_checksum = pci_spaces(machine);
        }
        if (moments.at_reboot_notice.empty() && shows(screen, 38, 22, "REBOOT")) {
            moments.at_reboot_notice = pci_spaces(machine);
        }
    });
    EXPECT_EQ(rig.run(), 0);
    machine.set_console_listener(nullptr);
    EXPECT_EQ(pci_spaces(machine), moments.at_reboot_notice);
    return moments;
}

TEST(UpdateRun, TimingRestoredBeforeTheRebootNoticeOnlyForTheSST39SF010) {
    const TimingMoments sst39sf010 = timing_moments("SST39SF010");
    ASSERT_FALSE(sst39sf010.at_checksum.empty());
    EXPECT_NE(sst39sf010.at_checksum, sst39sf010.at_reboot_notice);
    const TimingMoments other = timing_moments("SST39SF020");
    ASSERT_FALSE(other.at_checksum.empty());
    EXPECT_EQ(other.at_checksum, other.at_reboot_notice);
}

// A two-bank image whose identity block names another product.
std::string image_of_product(const std::string& product);

// The ways out of download mode on a failure, and what each leaves of the IDE timing that the
// SST39SF010's identification slowed (B5BFh, written at PIO mode 0): a refusal before the first
// erase leaves download mode and keeps the slowed timing; a failed erase or write stays in
// download mode for the operator's second run; the read-back after the last bank leaves
// download mode with the timing set back. A part without the rule keeps its timing on every
// path. The two references are a whole update's: its timing while written and after it.
enum class TimingAfterFailure { AsWritten, SetBack };

struct LeavingCase {
    const char* what;
    const char* chip;
    std::uint16_t answers_as;  // maker and device ids (0xMMDD) the part gives instead; 0: its own
    const char* reference;     // the part the tool takes it for
    void (*set_up)(sim::PcConfig&);
    int banks;
    const char* product;  // the image's identity block; nullptr: the sample's own
    int status;
    bool download_mode_after;
    TimingAfterFailure timing;
};

void no_fault(sim::PcConfig&) {}
void erase_never_ends(sim::PcConfig& c) {
    c.faults.chip.hang_operation = 1;
}
void byte_reads_back_wrong(sim::PcConfig& c) {
    c.faults.chip.program_fail_address = 0x1234;
}

// clang-format off
const LeavingCase LEAVING_CASES[] = {
    {"refused image, B5BFh",         "SST39SF010", 0,      "SST39SF010", no_fault,              2, "CD-ROM OTHER", 241, false, TimingAfterFailure::AsWritten},
    {"refused image, other part",    "SST39SF020", 0,      "SST39SF020", no_fault,              2, "CD-ROM OTHER", 241, false, TimingAfterFailure::AsWritten},
    {"failed erase, B5BFh",          "SST39SF010", 0,      "SST39SF010", erase_never_ends,      2, nullptr,        246, true,  TimingAfterFailure::AsWritten},
    {"failed erase, other part",     "SST39SF020", 0,      "SST39SF020", erase_never_ends,      2, nullptr,        246, true,  TimingAfterFailure::AsWritten},
    {"failed verify, B5BFh",         "SST39SF010", 0,      "SST39SF010", byte_reads_back_wrong, 2, nullptr,        245, true,  TimingAfterFailure::AsWritten},
    {"failed verify, other part",    "SST39SF020", 0,      "SST39SF020", byte_reads_back_wrong, 2, nullptr,        245, true,  TimingAfterFailure::AsWritten},
    {"failed read-back, B5BFh",      "SST39SF512", 0xBFB5, "SST39SF010", no_fault,              2, nullptr,        245, false, TimingAfterFailure::SetBack},
    {"failed read-back, other part", "SST39SF010", 0xBFB6, "SST39SF020", no_fault,              4, nullptr,        245, false, TimingAfterFailure::SetBack},
};
// clang-format on

TEST(UpdateRun, EachWayOutOfDownloadModeOnAFailureLeavesItsTiming) {
    const TimingMoments b5bf = timing_moments("SST39SF010");
    ASSERT_NE(b5bf.at_checksum, b5bf.at_reboot_notice)
        << "the references must tell the paths apart";
    for (const LeavingCase& c : LEAVING_CASES) {
        SCOPED_TRACE(c.what);
        const TimingMoments reference = timing_moments(c.reference);
        sim::PcConfig config = run_pc_config();
        config.chip = c.chip;
        if (c.answers_as != 0) {
            config.faults.chip.wrong_id = true;
            config.faults.chip.wrong_id_value = c.answers_as;
        }
        c.set_up(config);
        RunRig rig(config);
        if (c.product != nullptr) {
            rig.add_image(image_of_product(c.product));
        } else {
            rig.add_image(
                banked_hex(sample_bytes(static_cast<std::uint32_t>(c.banks), c.reference)));
        }
        EXPECT_EQ(rig.run(), c.status);
        EXPECT_EQ(rig.in_download_mode(), c.download_mode_after);
        EXPECT_EQ(pci_spaces(rig.sim.machine()), c.timing == TimingAfterFailure::SetBack
                                                     ? reference.at_reboot_notice
                                                     : reference.at_checksum);
    }
}

// --- every way the run fails --------------------------------------------------------------------

enum class FlashAfter {
    Untouched,      // the factory firmware, byte for byte
    Changed,        // erased or written in part
    FirstBankKept,  // bank 0 holds the image, the run failed later
    NoDrive,        // nothing to look at
};

struct FailureCase {
    const char* what;
    std::function<void(sim::PcConfig&)> set_up;
    // The image file's text from the image bytes; nullptr: no file at all.
    std::function<std::string(const std::vector<std::uint8_t>&)> image_text;
    std::uint32_t banks;
    int status;
    const char* message;
    FlashAfter flash;
    bool download_mode_after;
    // What the tool says of it after the screen: the flash as it reports it, and words the
    // state line holds (the drive's download mode it reports must be the drive's own).
    FlashOutcome reported;
    const char* says;
    RunPolicy policy = REHEARSAL_POLICY;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) {
    return out << c.what;
}

std::string as_hex(const std::vector<std::uint8_t>& image) {
    return banked_hex(image);
}

// The image as HEX text, then changed by edit.
std::function<std::string(const std::vector<std::uint8_t>&)> edited(
    std::function<std::string(std::string)> edit) {
    return [edit](const std::vector<std::uint8_t>& image) { return edit(as_hex(image)); };
}

std::string spoil_second_bank_checksum(std::string text) {
    const std::size_t bank_end = text.find(":00000055AB");
    const std::size_t record = text.find(':', bank_end + 1);
    const std::size_t line_end = text.find('\r', record);
    char& digit = text[line_end - 1];
    digit = digit == '0' ? '1' : '0';
    return text;
}

std::string blank_in_first_record(std::string text) {
    text[9] = ' ';
    return text;
}

std::string cut_inside_last_record(std::string text) {
    return text.substr(0, text.rfind(":00000001FF") - 12);
}

std::string end_with_end_of_bank(std::string text) {
    text.replace(text.rfind(":00000001FF"), 11, ":00000055AB");
    return text;
}

std::string extended_address_first(std::string text) {
    return ":020000040000FA\r\n" + text;
}

void no_change(sim::PcConfig&) {}

// A two-bank image whose identity block names another product (the bytes given are not used).
std::string image_of_product(const std::string& product) {
    sample_image::SampleRequest request;
    request.bank_count = 2;
    request.product = product;
    return banked_hex(sample_image::make_sample_image(request).bytes);
}
std::string other_model_image(const std::vector<std::uint8_t>&) {
    return image_of_product("CD-ROM OTHER");
}
// The alternate name passes only as a whole string: blank-padded to 16 it is another product.
std::string alternate_name_with_blanks(const std::vector<std::uint8_t>&) {
    return image_of_product("QMX-4417C");
}

const FailureCase FAILURE_CASES[] = {
    {"drive_stuck_in_download_mode",
     [](sim::PcConfig& c) {
         c.faults.drive.download_mode_at_power_up = true;
         c.faults.drive.refuses_leave = true;
     },
     as_hex, 2, 255, "fail to initial IDE port, please reboot PC!", FlashAfter::Untouched, true,
     FlashOutcome::Untouched, "stayed in download mode after the leave command"},
    {"no_drive", [](sim::PcConfig& c) { c.drive_at = 0; }, as_hex, 2, 254,
     "fail to initial IDE port, check the IDE port!", FlashAfter::NoDrive, false,
     FlashOutcome::Untouched, "no DVD-ROM QMX4417C answered"},
    {"download_mode_never_confirmed",
     [](sim::PcConfig& c) { c.faults.drive.never_confirms_download = true; }, as_hex, 2, 254,
     "fail to initial IDE port, check the IDE port!", FlashAfter::Untouched, false,
     FlashOutcome::Untouched, "did not confirm download mode"},
    {"drive_gone_at_identification",
     [](sim::PcConfig& c) { c.faults.drive.vanish_after_cycles = 0; }, as_hex, 2, 243,
     "fail to identify the flash type!", FlashAfter::Untouched, true, FlashOutcome::Untouched,
     "did not answer its identification"},
    // The image is larger than the part: refused before anything is erased.
    {"two_banks_on_a_64k_part", [](sim::PcConfig& c) { c.chip = "SST39SF512"; }, as_hex, 2, 242,
     "flash size is smaller than the selected address!", FlashAfter::Untouched, false,
     FlashOutcome::Untouched, "has 2 banks, more than the flash part holds"},
    {"four_banks_on_a_128k_part", no_change, as_hex, 4, 242,
     "flash size is smaller than the selected address!", FlashAfter::Untouched, false,
     FlashOutcome::Untouched, "has 4 banks"},
    {"no_image_file", no_change, nullptr, 2, 252, "fail to open input file!", FlashAfter::Untouched,
     false, FlashOutcome::Untouched, "cannot open FW.HEX"},
    // A malformed image, wherever the fault lies, is found before the first erase.
    {"bad_checksum_in_second_bank", no_change, edited(spoil_second_bank_checksum), 2, 249,
     "input file format mismatched!", FlashAfter::Untouched, false, FlashOutcome::Untouched,
     "is not a sound image"},
    {"blank_inside_a_record", no_change, edited(blank_in_first_record), 2, 249,
     "input file format mismatched!", FlashAfter::Untouched, false, FlashOutcome::Untouched,
     "is not a sound image"},
    {"file_ends_inside_a_record", no_change, edited(cut_inside_last_record), 2, 249,
     "input file format mismatched!", FlashAfter::Untouched, false, FlashOutcome::Untouched,
     "is not a sound image"},
    {"last_record_ends_a_bank", no_change, edited(end_with_end_of_bank), 2, 249,
     "input file format mismatched!", FlashAfter::Untouched, false, FlashOutcome::Untouched,
     "is not a sound image"},
    {"extended_address_record", no_change, edited(extended_address_first), 2, 249,
     "input file format mismatched!", FlashAfter::Untouched, false, FlashOutcome::Untouched,
     "is not a sound image"},
    {"memory_for_one_block_only", [](sim::PcConfig& c) { c.machine.memory_blocks = 1; }, as_hex, 2,
     244, "fail to allocate memory!", FlashAfter::Untouched, false, FlashOutcome::Untouched,
     "memory ran out"},
    {"memory_runs_out_in_second_bank",
     [](sim::PcConfig& c) { c.faults.machine.out_of_memory_after_blocks = 3; }, as_hex, 2, 244,
     "fail to allocate memory!", FlashAfter::Untouched, false, FlashOutcome::Untouched,
     "memory ran out"},
    {"first_erase_fails",
     [](sim::PcConfig& c) {
         c.chip = "SST39SF020";
         c.faults.chip.erase_leaves_address = 0x0100;
     },
     as_hex, 2, 246, "fail to erase flash!", FlashAfter::Changed, true, FlashOutcome::PartlyWritten,
     "an erase did not complete: the flash is partly written (stopped erasing bank 0"},
    // The SST39SF010's sector erase is taken as done without the erased-byte test; the
    // read-back of the first block finds what the erase left.
    {"sst39sf010_erase_fault_found_by_verify",
     [](sim::PcConfig& c) { c.faults.chip.erase_leaves_address = 0x0100; }, as_hex, 2, 245,
     "verify flash failed!", FlashAfter::Changed, true, FlashOutcome::PartlyWritten,
     "stopped at bank 0, block 0, address 00000h"},
    // The drive drops off the bus during the erase's unlock cycles: no erase command reached
    // the chip, and the flash is what it was.
    {"drive_gone_before_the_erase_command",
     [](sim::PcConfig& c) { c.faults.drive.vanish_after_cycles = 8; }, as_hex, 2, 246,
     "fail to erase flash!", FlashAfter::Untouched, true, FlashOutcome::Untouched,
     "before an erase or program command reached the chip (stopped erasing bank 0"},
    {"chip_toggles_for_ever_in_first_erase",
     [](sim::PcConfig& c) { c.faults.chip.hang_operation = 1; }, as_hex, 1, 246,
     "fail to erase flash!", FlashAfter::Untouched, true, FlashOutcome::PartlyWritten,
     "stopped erasing bank 0"},
    {"byte_will_not_program_dq5",
     [](sim::PcConfig& c) {
         c.chip = "AM29F010";
         c.faults.chip.program_fail_address = 0x1234;
     },
     as_hex, 2, 247, "fail to write flash!", FlashAfter::Changed, true, FlashOutcome::PartlyWritten,
     "stopped at bank 0, block 36, address 01200h"},
    {"byte_reads_back_wrong", [](sim::PcConfig& c) { c.faults.chip.program_fail_address = 0x1234; },
     as_hex, 2, 245, "verify flash failed!", FlashAfter::Changed, true, FlashOutcome::PartlyWritten,
     "stopped at bank 0, block 36, address 01200h"},
    {"second_bank_erase_fails",
     [](sim::PcConfig& c) {
         c.chip = "SST39SF020";
         c.faults.chip.erase_leaves_address = 0x10100;
     },
     as_hex, 2, 246, "fail to erase flash!", FlashAfter::FirstBankKept, true,
     FlashOutcome::PartlyWritten, "stopped erasing bank 1, 10000h to 1FFFFh"},
    // After the read-through, before the first erase: the blocks of the write pass are taken,
    // and memory running out then still leaves the flash untouched.
    {"memory_runs_out_after_the_read_through",
     [](sim::PcConfig& c) { c.faults.machine.out_of_memory_after_blocks = 4; }, as_hex, 2, 244,
     "fail to allocate memory!", FlashAfter::Untouched, false, FlashOutcome::Untouched,
     "memory ran out"},
    {"memory_runs_out_at_the_second_block_of_the_write_pass",
     [](sim::PcConfig& c) { c.faults.machine.out_of_memory_after_blocks = 5; }, as_hex, 2, 244,
     "fail to allocate memory!", FlashAfter::Untouched, false, FlashOutcome::Untouched,
     "memory ran out"},
    // An image whose identity the drive's model test would refuse locks the tool out of the
    // drive once written: refused, the drive out of download mode.
    {"image_for_another_model", no_change, other_model_image, 2, 241, "unsuitable model",
     FlashAfter::Untouched, false, FlashOutcome::Untouched,
     "is made for another model (\"CD-ROM OTHER    \")"},
    {"image_named_with_blanks_after_the_alternate_name", no_change, alternate_name_with_blanks, 2,
     241, "unsuitable model", FlashAfter::Untouched, false, FlashOutcome::Untouched,
     "made for another model"},
    // A generated sample where the policy is the real PC's: refused before any erase.
    {"generated_sample_on_real_hardware", no_change, as_hex, 2, 241, "unsuitable model",
     FlashAfter::Untouched, false, FlashOutcome::Untouched,
     "is a generated sample for the simulated PC", REAL_PC_POLICY},
};

class RunFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunFailure, EndsWithItsCodeAndLeavesFlashAndDriveAsExpected) {
    const FailureCase& c = GetParam();
    sim::PcConfig config = run_pc_config();
    c.set_up(config);
    RunRig rig(config, c.policy);
    const std::vector<std::uint8_t> image = sample_bytes(c.banks, config.chip);
    if (c.image_text) {
        rig.add_image(c.image_text(image));
    }
    ASSERT_EQ(rig.run(), c.status);
    EXPECT_EQ(rig.text_at(7, 22, 15), "   >>> ERROR : ");
    EXPECT_EQ(rig.text_at(22, 22, std::string(c.message).size() + 1), std::string(c.message) + " ");
    EXPECT_EQ(rig.text_at(51, 13, 22), "....Fail to Update....");
    EXPECT_EQ(rig.sim.machine().live_block_count(), 0u);
    EXPECT_EQ(rig.sim.machine().open_file_count(), 0u);
    EXPECT_EQ(rig.in_download_mode(), c.download_mode_after);

    // The state after the screen: what the tool reports of the drive is the drive's own state,
    // and a flash it calls untouched is the flash it found.
    const std::optional<ExitReport>& report = rig.handover.exit_report;
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->download_mode, c.download_mode_after);
    EXPECT_EQ(report->flash, c.reported);
    EXPECT_NE(report->line.find(c.says), std::string::npos) << report->line;
    if (report->flash == FlashOutcome::Untouched && c.flash != FlashAfter::NoDrive) {
        EXPECT_EQ(rig.sim.flash(), rig.flash_before);
    }

    const std::vector<std::uint8_t> flash = rig.sim.flash();
    switch (c.flash) {
        case FlashAfter::Untouched:
            EXPECT_EQ(flash, rig.flash_before);
            break;
        case FlashAfter::Changed:
            EXPECT_NE(flash, rig.flash_before);
            break;
        case FlashAfter::FirstBankKept:
            EXPECT_EQ(first_bytes(flash, BANK), first_bytes(image, BANK));
            break;
        case FlashAfter::NoDrive:
            EXPECT_TRUE(flash.empty());
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, RunFailure, ::testing::ValuesIn(FAILURE_CASES),
                         [](const ::testing::TestParamInfo<FailureCase>& case_info) {
                             return std::string(case_info.param.what);
                         });

TEST(RunFailure, ProgramFailureLeavesTheBlocksBeforeItWritten) {
    sim::PcConfig config = run_pc_config();
    config.faults.chip.program_fail_address = 0x1234;
    RunRig rig(config);
    const std::vector<std::uint8_t> image = sample_bytes(1);
    ASSERT_NE(image[0x1234], 0xFF) << "the failing byte must need a bit cleared";
    rig.add_image(banked_hex(image));
    ASSERT_EQ(rig.run(), 245);
    EXPECT_EQ(first_bytes(rig.sim.flash(), 0x1200), first_bytes(image, 0x1200));
}

}  // namespace
}  // namespace odflash::test
