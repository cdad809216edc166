// The probe, the backup and the verify on the simulated PC: how each ends (download mode left,
// the timing of the SST39SF010 set back, the drive answering INQUIRY again, the flash as it was),
// what the backup writes and what the verify finds, and every way each of them fails.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "companion_rig.hpp"
#include "image/hex_writer.hpp"

namespace odflash::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the 256-byte configuration space of each PCI function, in bus order. The result is a
// snapshot: a later run cannot change it, and two of them compare with ==, provided both PCs list
// the same functions in the same order.
std::vector<std::array<std::uint8_t, 256>> pci_spaces(sim::SimMachine& machine) {
    std::vector<std::array<std::uint8_t, 256>> spaces;
    for (const sim::PciFunction& function : machine.pci_bus().functions()) {
        spaces.push_back(function.space);
    }
    return spaces;
}

// After the run: the drive out of download mode and answering INQUIRY with its own identity.
void expect_drive_back_to_normal(CompanionRig& rig) {
    // The pointer is tested before the lines below follow it. A failed ASSERT leaves this helper
    // only; the calling test goes on with its own checks.
    ASSERT_NE(rig.sim.drive(), nullptr);
    EXPECT_FALSE(rig.sim.drive()->in_download_mode());
    // A task file of the test's own, so the identity below comes from a new INQUIRY and not from
    // what the program read during its run. The position is selected before the command is sent,
    // and 3 has to match where run_pc_config puts the drive.
    TaskFile task_file(rig.sim.machine());
    task_file.select_position(3);
    ASSERT_EQ(task_file.inquire_drive(), PacketResult::Done);
    EXPECT_EQ(task_file.before_identity().product_text(), "DVD-ROM QMX4417C");
    EXPECT_EQ(task_file.before_identity().revision_text(), "1.00");
}

// One program on one flash part. The text in `what` becomes the end of the test's name, so it
// holds only letters, digits and underscores and may not occur twice.
struct SuccessCase {
    const char* what;
    CompanionKind kind;
    const char* chip;
};

class CompanionSuccess : public ::testing::TestWithParam<SuccessCase> {};

// Runs the program and, on a second PC of the same configuration, the update. The update's PC
// serves as the measure for the timing registers, so no register value has to be typed here.
TEST_P(CompanionSuccess, EndsAsTheUpdateEndsAndLeavesTheFlashAlone) {
    const SuccessCase& c = GetParam();
    sim::PcConfig config = run_pc_config();
    config.chip = c.chip;
    CompanionRig rig(config);
    const Bytes factory = rig.flash_before;
    // 0x20000 bytes are two banks of 64 KiB, and the flash must hold at least that many for the
    // iterators to be valid. The file is there for all three programs, though only the verify is
    // given its name.
    rig.sim.machine().add_file("FW.HEX",
                               banked_hex(Bytes(factory.begin(), factory.begin() + 0x20000)));

    // The update's own closing steps give the timing a run leaves behind.
    RunRig update(config);
    // A lone HEX end record: no data bytes, type 01, and FF as the checksum that brings 00 + 00 +
    // 00 + 01 to zero. The update thus gets a well-formed image without data and still goes
    // through its closing steps.
    update.add_image(":00000001FF\r\n");
    ASSERT_EQ(update.run(), 0);

    // The backup is given NEW because FW.HEX already exists by now, and a backup onto an existing
    // file ends with 253. The probe needs no name at all.
    const std::vector<std::string> arguments =
        c.kind == CompanionKind::Probe    ? std::vector<std::string>{}
        : c.kind == CompanionKind::Backup ? std::vector<std::string>{"NEW"}
                                          : std::vector<std::string>{"FW"};
    // Taken before the run, since the AM29F010 branch below expects the registers to come out
    // exactly as they went in.
    const auto timing_before = pci_spaces(rig.sim.machine());
    ASSERT_EQ(rig.run(c.kind, arguments), 0);
    EXPECT_EQ(rig.sim.flash(), factory);
    expect_drive_back_to_normal(rig);
    // The rig still owns the program object at this point. Zero blocks and zero open files
    // therefore mean that the run itself gave them back, and not a destructor that runs later.
    EXPECT_EQ(rig.sim.machine().live_block_count(), 0u);
    EXPECT_EQ(rig.sim.machine().open_file_count(), 0u);
    EXPECT_EQ(rig.sim.machine().open_output_file_count(), 0u);
    // The chip is a C string; without the std::string around it, == would compare two pointers and
    // not the texts.
    if (std::string(c.chip) == "SST39SF010") {
        // Slowed down at identification, set back at the end as the update sets it.
        EXPECT_EQ(pci_spaces(rig.sim.machine()), pci_spaces(update.sim.machine()));
    } else {
        // For the AM29F010 the measure is the PC's own state before the run, not the update's PC:
        // the registers have to end with the values they had.
        EXPECT_EQ(pci_spaces(rig.sim.machine()), timing_before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachProgram, CompanionSuccess,
    ::testing::Values(SuccessCase{"probe_sst39sf010", CompanionKind::Probe, "SST39SF010"},
                      SuccessCase{"backup_sst39sf010", CompanionKind::Backup, "SST39SF010"},
                      SuccessCase{"verify_sst39sf010", CompanionKind::Verify, "SST39SF010"},
                      SuccessCase{"probe_am29f010", CompanionKind::Probe, "AM29F010"},
                      SuccessCase{"backup_am29f010", CompanionKind::Backup, "AM29F010"},
                      SuccessCase{"verify_am29f010", CompanionKind::Verify, "AM29F010"}),
    [](const ::testing::TestParamInfo<SuccessCase>& info_case) {
        // Gives names such as
        // EachProgram/CompanionSuccess.EndsAsTheUpdateEndsAndLeavesTheFlashAlone/probe_am29f010
        // where gtest would otherwise number the cases.
        return std::string(info_case.param.what);
    });

TEST(Backup, WritesEveryByteAsTheBankedImageUnderItsNameAndNothingElse) {
    CompanionRig rig;
    // The older file also makes the folder exist. Without a file in it the backup would end with
    // 253, as the failure case for nowhere\fw does.
    rig.sim.machine().add_file("backups\\old.hex", "an older backup");
    ASSERT_EQ(rig.run(CompanionKind::Backup, {"backups\\fw"}), 0);
    // The file comes back as an optional, so a backup that wrote nothing compares unequal here and
    // does not crash the test. The name was typed in lower case with a backslash and is found in
    // upper case.
    EXPECT_EQ(rig.file("BACKUPS\\FW.HEX"), write_banked_hex(rig.flash_before, {}));
    EXPECT_EQ(rig.files_but_the_log(),
              (std::vector<std::string>{"BACKUPS/FW.HEX", "BACKUPS/OLD.HEX"}));
    // The opening bracket takes 2 cells, the sum 4 and the rest 14, which makes the 20 cells read
    // from column 32.
    EXPECT_EQ(rig.text_at(32, 19, 20), "[ " + sum_text(rig.flash_before) + " ]   Finished!");
}

TEST(Backup, ABitFlippedOnTheBusNowAndThenIsReadAgainAndNeverReachesTheFile) {
    // Rare flips cost a few reads again and the file is exact; flips in nearly every block make
    // blocks that never read the same twice, and the run ends with the read error, no file.
    for (const std::uint64_t per_million : {20u, 200u, 2000u, 20000u, 200000u}) {
        sim::PcConfig config = run_pc_config();
        config.faults.chip.read_flip_per_million = per_million;
        CompanionRig rig(config);
        const std::optional<int> status = rig.run(CompanionKind::Backup, {"FW"});
        // A run that returned no status fails here as well, because an empty optional equals
        // neither number.
        ASSERT_TRUE(status == 0 || status == 248) << per_million;
        if (status == 0) {
            EXPECT_EQ(rig.file("FW.HEX"), write_banked_hex(rig.flash_before, {})) << per_million;
        } else {
            // A failed backup may not leave even a part of a file, which could later pass for a
            // whole one.
            EXPECT_TRUE(rig.files_but_the_log().empty()) << per_million;
        }
        // The three rates in the middle may end either way. Only the two ends are fixed: without
        // this check a backup that failed at every rate would pass the loop, and without the next
        // one a simulated bus that flipped nothing would.
        if (per_million == 20) {
            EXPECT_EQ(status, 0);
        }
        if (per_million == 200000) {
            EXPECT_EQ(status, 248);
        }
    }
}

TEST(Backup, CostsTwoReadPassesOfThePartAndNoMore) {
    // One pass is what a verify of an equal image reads: every block once. Beside the two
    // passes, each block's first address is read four times in a row, the check that the part
    // reads as memory: under 2 % of a pass.
    for (const char* chip : {"SST39SF010", "SST39SF020"}) {
        sim::PcConfig config = run_pc_config();
        config.chip = chip;
        // The probe stands for what the programs share, such as finding the drive and identifying
        // its part. Its time is subtracted from both others, so that what is left is the cost of
        // reading the flash.
        CompanionRig probe(config);
        ASSERT_EQ(probe.run(CompanionKind::Probe, {}), 0);
        CompanionRig verify(config);
        verify.sim.machine().add_file("FW.HEX", banked_hex(verify.flash_before));
        ASSERT_EQ(verify.run(CompanionKind::Verify, {"FW"}), 0);
        CompanionRig backup(config);
        ASSERT_EQ(backup.run(CompanionKind::Backup, {"FW"}), 0);
        const auto cost = [](CompanionRig& rig) { return rig.sim.machine().virtual_time_us(); };
        // Say the verify costs 1000 us more than the probe. The backup may then cost at most 2 *
        // 1000 * 102 / 100 = 2040 us more. The multiplication comes before the division, so the
        // integer arithmetic does not round the factor down to 1.
        EXPECT_LE(cost(backup) - cost(probe), 2 * (cost(verify) - cost(probe)) * 102 / 100) << chip;
        // The lower bound proves that the second pass takes place: with the same 1000 us a backup
        // needs at least 1980, and one that read each block only once would stay near 1000.
        EXPECT_GE(cost(backup) - cost(probe), 2 * (cost(verify) - cost(probe)) * 99 / 100) << chip;
    }
}

TEST(Verify, CountsEveryDifferenceAndShowsTheFirst) {
    CompanionRig rig;
    Bytes image(rig.flash_before.begin(), rig.flash_before.end());
    // XOR with a value other than zero changes the byte whatever the flash holds. Two of the
    // changed bytes are neighbours and the third is the last of the 128 KiB, so a count by runs or
    // a loop that ends one byte early gives the wrong total.
    image[0x12345] ^= 0xFF;
    image[0x12346] ^= 0x01;
    image[0x1FFFF] ^= 0x80;
    rig.sim.machine().add_file("FW.HEX", banked_hex(image));
    ASSERT_EQ(rig.run(CompanionKind::Verify, {"FW"}), 245);
    char first[80];
    // 0x12345 divided by 0x10000 gives bank 1 and leaves 2345h. The flash's byte stands before the
    // slash, the image's byte after it.
    std::snprintf(first, sizeof first, "bank 1 2345h: %02Xh/%02Xh, 3 differ",
                  rig.flash_before[0x12345], image[0x12345]);
    // "verify flash failed! " with its closing space has 21 characters, hence the 21 added to the
    // length of the detail.
    EXPECT_EQ(rig.text_at(22, 22, 21 + std::string(first).size()),
              std::string("verify flash failed! ") + first);
    EXPECT_FALSE(rig.sim.drive()->in_download_mode());
}

// --- every way they fail ------------------------------------------------------------------------

struct FailureCase {
    const char* what;
    CompanionKind kind;
    std::vector<std::string> arguments;
    // Changes the configuration before the PC is built from it, while `files` works on the
    // finished machine. A fault belongs in the first, a file in the second.
    std::function<void(sim::PcConfig&)> set_up;
    std::function<void(sim::SimMachine&)> files;
    int status;
    // Null where the program ends without the error line, as after wrong usage; the test then
    // skips its checks of the screen.
    const char* message;
    bool drive_untouched;     // not one port access: the failure came before the drive
    bool drive_gone = false;  // it dropped off the bus in download mode: nothing can reach it
};

void no_change(sim::PcConfig&) {}
void no_files(sim::SimMachine&) {}
// A well-formed image with no data in it. It serves the cases that need FW.HEX to exist but stop
// before its content matters.
void image(sim::SimMachine& machine) {
    machine.add_file("FW.HEX", ":00000001FF\r\n");
}

// Where drive_untouched is true, the run has to fail on its arguments, its files or its memory
// before it looks for the drive. The larger image is not among them: 0x30000 bytes are 192 KiB,
// and only the identified part shows that they do not fit.
const std::vector<FailureCase> FAILURE_CASES{
    {"probe_no_drive",
     CompanionKind::Probe,
     {},
     [](sim::PcConfig& c) { c.drive_at = 0; },
     no_files,
     254,
     "fail to initial IDE port, check the IDE port!",
     false},
    {"probe_usage", CompanionKind::Probe, {"1", "2"}, no_change, no_files, 1, nullptr, true},
    {"backup_existing_file",
     CompanionKind::Backup,
     {"fw"},
     no_change,
     image,
     253,
     "fail to open output file!",
     true},
    {"backup_existing_file_in_other_case",
     CompanionKind::Backup,
     {"FW"},
     no_change,
     [](sim::SimMachine& m) { m.add_file("fw.hex", "mine"); },
     253,
     "fail to open output file!",
     true},
    {"backup_into_a_folder_that_is_not_there",
     CompanionKind::Backup,
     {"nowhere\\fw"},
     no_change,
     no_files,
     253,
     "fail to open output file!",
     true},
    {"backup_drive_vanishes",
     CompanionKind::Backup,
     {"FW"},
     [](sim::PcConfig& c) { c.faults.drive.vanish_after_cycles = 50000; },
     no_files,
     248,
     "fail to read flash!",
     false,
     true},
    // A part that answers its status instead of its data, its DQ6 toggling on every read:
    // stuck after identification's reset, or busy from power-up. Two passes in the same order
    // would agree with each other; nothing of it may be taken for a backup.
    {"backup_part_stuck_after_reset",
     CompanionKind::Backup,
     {"FW"},
     [](sim::PcConfig& c) { c.faults.chip.stuck_busy_after_reset = true; },
     no_files,
     248,
     "fail to read flash!",
     false},
    {"backup_part_answers_status",
     CompanionKind::Backup,
     {"FW"},
     [](sim::PcConfig& c) { c.faults.chip.answers_status = true; },
     no_files,
     248,
     "fail to read flash!",
     false},
    {"backup_am29f010_answers_status",
     CompanionKind::Backup,
     {"FW"},
     [](sim::PcConfig& c) {
         // The chip is chosen here along with the fault, so that the refusal of status reads is
         // also proven on a part other than the default one.
         c.chip = "AM29F010";
         c.faults.chip.answers_status = true;
     },
     no_files,
     248,
     "fail to read flash!",
     false},
    {"verify_part_stuck_after_reset",
     CompanionKind::Verify,
     {"FW"},
     [](sim::PcConfig& c) { c.faults.chip.stuck_busy_after_reset = true; },
     [](sim::SimMachine& m) { m.add_file("FW.HEX", banked_hex(Bytes(0x20000, 0xFF))); },
     248,
     "fail to read flash!",
     false},
    {"backup_disk_full",
     CompanionKind::Backup,
     {"FW"},
     [](sim::PcConfig& c) { c.faults.machine.file_write_error_at_byte = 100000; },
     no_files,
     251,
     "fail to write output file!",
     false},
    {"backup_disk_full_at_once",
     CompanionKind::Backup,
     {"FW"},
     [](sim::PcConfig& c) { c.faults.machine.file_write_error_at_byte = 0; },
     no_files,
     251,
     "fail to write output file!",
     false},
    {"backup_no_drive",
     CompanionKind::Backup,
     {"FW"},
     [](sim::PcConfig& c) { c.drive_at = 0; },
     no_files,
     254,
     "fail to initial IDE port, check the IDE port!",
     false},
    {"verify_missing_image",
     CompanionKind::Verify,
     {"FW"},
     no_change,
     no_files,
     252,
     "fail to open input file!",
     true},
    {"verify_malformed_image",
     CompanionKind::Verify,
     {"FW"},
     no_change,
     [](sim::SimMachine& m) { m.add_file("FW.HEX", ":00000001FE\r\n"); },
     249,
     "input file format mismatched!",
     true},
    {"verify_image_without_end",
     CompanionKind::Verify,
     {"FW"},
     no_change,
     [](sim::SimMachine& m) { m.add_file("FW.HEX", ":0100000000FF\r\n"); },
     249,
     "input file format mismatched!",
     true},
    {"verify_read_error",
     CompanionKind::Verify,
     {"FW"},
     [](sim::PcConfig& c) { c.faults.machine.file_read_error_at_byte = 5; },
     image,
     250,
     "fail to read input file!",
     true},
    {"verify_out_of_memory",
     CompanionKind::Verify,
     {"FW"},
     [](sim::PcConfig& c) { c.faults.machine.out_of_memory_after_blocks = 1; },
     image,
     244,
     "fail to allocate memory!",
     true},
    {"verify_image_larger_than_the_part",
     CompanionKind::Verify,
     {"FW"},
     no_change,
     [](sim::SimMachine& m) { m.add_file("FW.HEX", banked_hex(Bytes(0x30000, 0xFF))); },
     242,
     "flash size is smaller than the selected address!",
     false},
    {"verify_drive_vanishes",
     CompanionKind::Verify,
     {"FW"},
     [](sim::PcConfig& c) { c.faults.drive.vanish_after_cycles = 50000; },
     [](sim::SimMachine& m) { m.add_file("FW.HEX", banked_hex(Bytes(0x20000, 0xFF))); },
     248,
     "fail to read flash!",
     false,
     true},
};

// gtest prints a case through this operator, and would otherwise dump the bytes of the struct. It
// has to stay in the namespace of FailureCase, where the lookup by argument finds it.
std::ostream& operator<<(std::ostream& out, const FailureCase& c) {
    return out << c.what;
}

class CompanionFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CompanionFailure, EndsWithItsCodeTheFlashUntouchedAndNoFileLeft) {
    const FailureCase& c = GetParam();
    sim::PcConfig config = run_pc_config();
    // The order matters: faults go into the configuration before the rig takes it, files into the
    // machine after that, and the list of names is taken last, so that files the case itself
    // supplies do not count as left behind.
    c.set_up(config);
    CompanionRig rig(config);
    c.files(rig.sim.machine());
    const std::vector<std::string> files_before = rig.files_but_the_log();
    ASSERT_EQ(rig.run(c.kind, c.arguments), c.status);
    if (c.message != nullptr) {
        const std::string message = c.message;
        EXPECT_EQ(rig.text_at(7, 22, 15), "   >>> ERROR : ");
        // The line's head fills the 15 cells from column 7, so the message starts at 22. The space
        // after it holds for a message that ends there and for one with a detail behind it, as in
        // "fail to read flash! part answers status, not data".
        EXPECT_EQ(rig.text_at(22, 22, message.size() + 1), message + " ");
        EXPECT_EQ(rig.text_at(51, 13, 22), companion_texts(c.kind).banner.failed);
    }
    EXPECT_EQ(rig.sim.flash(), rig.flash_before);
    // Compares names only; what an existing file holds is not looked at here.
    EXPECT_EQ(rig.files_but_the_log(), files_before);
    EXPECT_EQ(rig.sim.machine().live_block_count(), 0u);
    EXPECT_EQ(rig.sim.machine().open_file_count(), 0u);
    EXPECT_EQ(rig.sim.machine().open_output_file_count(), 0u);
    if (c.drive_untouched) {
        EXPECT_EQ(rig.sim.machine().stats().port_accesses, 0u);
    }
    // A PC without a drive has nothing to ask, so the pointer is tested first. A drive that
    // dropped off the bus is left out, since no command to leave download mode can reach it.
    if (rig.sim.drive() != nullptr && !c.drive_gone) {
        EXPECT_FALSE(rig.sim.drive()->in_download_mode());
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CompanionFailure, ::testing::ValuesIn(FAILURE_CASES),
                         [](const ::testing::TestParamInfo<FailureCase>& info_case) {
                             return std::string(info_case.param.what);
                         });

}  // namespace
}  // namespace odflash::test
