// The screens of the probe, the backup and the verify, cell by cell: the update's frame with
// each program's own texts, after a success and after each way it fails. Every expected cell is
// typed here from the layout, not taken from the programs' tables.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "companion_rig.hpp"
#include "support/expected_screen.hpp"

namespace odflash::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The frame as a program that reads the drive starts it: the update's static screen and the
// wait picture with the program's own line under it.
ExpectedScreen frame(std::string_view waiting) {
    // Later calls of place write over earlier ones, so each expected screen is built in the order
    // in which the program draws: this frame first, then the fields, the progress area and the
    // closing line.
    ExpectedScreen expected = expected_main_screen();
    place_wait_banner(expected, waiting);
    return expected;
}

void place_drive(ExpectedScreen& expected) {
    // The texts keep the full width of their INQUIRY fields, 8 cells for the vendor, 16 for the
    // product and 4 for the revision. The blanks after KV are therefore checked too.
    expected.place(26, 9, "SECONDARY MASTER", YELLOW_ON_BLUE);
    expected.place(26, 11, "KV      ", YELLOW_ON_BLUE);
    expected.place(26, 12, "DVD-ROM QMX4417C", YELLOW_ON_BLUE);
    expected.place(13, 15, "1.00", YELLOW_ON_BLUE);
}

void place_blank_progress_area(ExpectedScreen& expected) {
    // Blanks count as content here, because a cell is compared with its colours. Columns 15 to 65
    // of rows 18 and 19 are cleared, so this has to come before any text on those rows; rows 17
    // and 20 are not part of it.
    expected.place(15, 18, times(51, ' '), CYAN_ON_BLACK);
    expected.place(15, 19, times(51, ' '), CYAN_ON_BLACK);
}

// The error line and its message; the message keeps the line's colours.
void place_error(ExpectedScreen& expected, const std::string& message,
                 std::string_view failed_text) {
    // The head has 14 characters and the blanks add 53, which makes 67 cells, columns 7 to 73. The
    // whole line goes down first and the message over it; the other way round the blanks would
    // wipe the message out.
    expected.place(7, 22, "   >>> ERROR :" + times(53, ' '), WHITE_ON_BLUE);
    expected.place(22, 22, message, WHITE_ON_BLUE);
    place_fail_banner(expected, failed_text);
}

void place_notice(ExpectedScreen& expected, const std::string& notice) {
    // A notice fills the same 67 cells as the error line, so a text typed with a blank too few is
    // caught here. The ASSERT leaves only this helper, and the screen is then compared without the
    // notice.
    ASSERT_EQ(notice.size(), 67u);
    expected.place(7, 22, notice, WHITE_ON_BLUE);
}

// The frame once the drive is found and its part identified, the file name in its field.
ExpectedScreen identified(std::string_view waiting, std::string_view part_line) {
    ExpectedScreen e = frame(waiting);
    // The cases pass "fw"; the screen shows the name in upper case with its extension.
    e.place(26, 8, "FW.HEX", YELLOW_ON_BLUE);
    place_drive(e);
    place_blank_progress_area(e);
    e.place(15, 17, part_line, CYAN_ON_BLACK);
    return e;
}

// The backup and the verify put the part and its size on one line. The probe spreads the same
// facts over rows 17 and 18, so its cases type their own texts.
constexpr std::string_view SST39SF010_LINE = "Flash part : SST(SST39SF010), 128 KiB";

std::string four_hex(unsigned value) {
    char text[8];
    // Keeps the low 16 bits and pads with zeros: 1ABCDh becomes "ABCD" and 5 becomes "0005". Four
    // digits and the closing null fit the 8 bytes.
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

struct ScreenCase {
    const char* what;
    CompanionKind kind;
    std::vector<std::string> arguments;
    std::function<void(sim::PcConfig&)> set_up;
    // Takes the whole rig and not just the machine, because the verify cases make their image from
    // the flash the drive holds.
    std::function<void(CompanionRig&)> files;
    int status;
    // The expected screen, from the flash the drive held.
    std::function<ExpectedScreen(const Bytes& flash)> expected;
};

std::ostream& operator<<(std::ostream& out, const ScreenCase& c) {
    return out << c.what;
}

void as_built(sim::PcConfig&) {}
void no_files(CompanionRig&) {}

// All six banner texts are 22 characters long, so a failure text covers every cell of the waiting
// text before it. A new one has to keep that length.
constexpr std::string_view PROBING = ".....Now, Probing.....";
constexpr std::string_view PROBE_FAILED = "....Fail to Probe.....";
constexpr std::string_view READING = ".....Now, Reading.....";
constexpr std::string_view BACKUP_FAILED = "....Fail to Backup....";
constexpr std::string_view COMPARING = "....Now, Comparing....";
constexpr std::string_view VERIFY_FAILED = "....Fail to Verify....";

// clang-format off
const std::vector<ScreenCase> SCREEN_CASES{
    {"probe_known_part", CompanionKind::Probe, {}, as_built, no_files, 0, [](const Bytes&) {
         ExpectedScreen e = frame(PROBING);
         place_drive(e);
         place_blank_progress_area(e);
         e.place(15, 17, "Flash part : SST(SST39SF010)", CYAN_ON_BLACK);
         e.place(15, 18, "Size       : 128 KiB", CYAN_ON_BLACK);
         e.place(15, 19, "Program    : byte program, erase sectors of 4 KiB", CYAN_ON_BLACK);
         e.place(15, 20, "Known part : yes, ID B5BFh", CYAN_ON_BLACK);
         // Belongs to the screens of runs that got through their reading or comparing, and to the
         // probe's successes. Runs that stop earlier, for want of a drive or at 00%, go without
         // it.
         place_progress_pieces(e);
         place_notice(e, " >>> The drive was not changed. odflash knows its flash part. <<<  ");
         return e;
     }},
    {"probe_part_larger_than_the_table", CompanionKind::Probe, {"3"},
     [](sim::PcConfig& c) { c.chip = "V29C51002T"; }, no_files, 0, [](const Bytes&) {
         ExpectedScreen e = frame(PROBING);
         place_drive(e);
         place_blank_progress_area(e);
         e.place(15, 17, "Flash part : MOSEL(V29C51002T)", CYAN_ON_BLACK);
         // The part is larger than what the update can reach, and the line has to give both sizes.
         // The forced port 3 leads to the same SECONDARY MASTER as the search does.
         e.place(15, 18, "Size       : 256 KiB; the update reaches 128 KiB", CYAN_ON_BLACK);
         e.place(15, 19, "Program    : byte program, erase sectors of 512 bytes", CYAN_ON_BLACK);
         e.place(15, 20, "Known part : yes, ID 0240h", CYAN_ON_BLACK);
         place_progress_pieces(e);
         place_notice(e, " >>> The drive was not changed. odflash knows its flash part. <<<  ");
         return e;
     }},
    {"probe_unknown_part", CompanionKind::Probe, {}, [](sim::PcConfig& c) { c.chip = "UNKNOWN"; },
     no_files, 0, [](const Bytes&) {
         ExpectedScreen e = frame(PROBING);
         place_drive(e);
         place_blank_progress_area(e);
         e.place(15, 17, "Flash part : Unknown Flash Memory", CYAN_ON_BLACK);
         e.place(15, 18, "Size       : 512 KiB", CYAN_ON_BLACK);
         e.place(15, 19, "Program    : page write, no erase", CYAN_ON_BLACK);
         // An unknown part is a result and not a failure: the status stays 0 and the ID is still
         // shown, with a notice of its own at the bottom.
         e.place(15, 20, "Known part : NO, ID 5AE5h is in no row of the table", CYAN_ON_BLACK);
         place_progress_pieces(e);
         place_notice(e, "   >>> The drive was not changed. Its flash part is unknown! <<<   ");
         return e;
     }},
    {"probe_no_drive", CompanionKind::Probe, {}, [](sim::PcConfig& c) { c.drive_at = 0; },
     no_files, 254, [](const Bytes&) {
         ExpectedScreen e = frame(PROBING);
         // The area is already cleared although no drive was found, so the program blanks it
         // before the search ends. The failures over a file name or an image come earlier and do
         // not have it.
         place_blank_progress_area(e);
         place_error(e, "fail to initial IDE port, check the IDE port!", PROBE_FAILED);
         return e;
     }},
    {"backup_done", CompanionKind::Backup, {"fw"}, as_built, no_files, 0, [](const Bytes& flash) {
         ExpectedScreen e = identified(READING, SST39SF010_LINE);
         // The last bank's line, with the checksum line over it.
         e.place(37, 19, "Reading : 100%", CYAN_ON_BLACK);
         e.place(27, 18, ">>> FIRMWARE CHECK SUM CODE <<<", CYAN_ON_BLACK);
         // The sum of all bytes, cut to 16 bits only when it is printed. 128 KiB of FFh would give
         // 1FE0000h, which fits an unsigned of 32 bits and shows as 0000.
         unsigned sum = 0;
         for (const std::uint8_t byte : flash) sum += byte;
         // These 20 cells, columns 32 to 51, cover the whole "Reading : 100%" in columns 37 to 50.
         // Any remainder of it on the real screen would fail the comparison.
         e.place(32, 19, "[ " + four_hex(sum) + " ]   Finished!", CYAN_ON_BLACK);
         // Where the update will find the identity the drive answered with.
         e.place(15, 20, "Identity : KV DVD-ROM QMX4417C 1.00 at 16000h, the drive's",
                 CYAN_ON_BLACK);
         place_progress_pieces(e);
         place_notice(e, "    >>> The drive was not changed. The backup is complete. <<<     ");
         return e;
     }},
    {"backup_refuses_an_existing_file", CompanionKind::Backup, {"fw"}, as_built,
     [](CompanionRig& rig) { rig.sim.machine().add_file("FW.HEX", "mine"); }, 253,
     [](const Bytes&) {
         // Neither the drive's fields nor the cleared area appear, since an existing file is
         // refused before the drive is touched.
         ExpectedScreen e = frame(READING);
         e.place(26, 8, "FW.HEX", YELLOW_ON_BLUE);
         place_error(e, "fail to open output file!", BACKUP_FAILED);
         return e;
     }},
    {"backup_disk_full", CompanionKind::Backup, {"fw"},
     [](sim::PcConfig& c) { c.faults.machine.file_write_error_at_byte = 1000; }, no_files, 251,
     [](const Bytes&) {
         ExpectedScreen e = identified(READING, SST39SF010_LINE);
         // The reading stands at 100% although the file fails at byte 1000: the part has been read
         // to the end by then. No checksum line follows, as that belongs to a finished backup.
         e.place(37, 19, "Reading : 100%", CYAN_ON_BLACK);
         place_progress_pieces(e);
         place_error(e, "fail to write output file!", BACKUP_FAILED);
         return e;
     }},
    {"backup_drive_gone_in_the_first_bank", CompanionKind::Backup, {"fw"},
     [](sim::PcConfig& c) { c.faults.drive.vanish_after_cycles = 20; }, no_files, 248,
     [](const Bytes&) {
         ExpectedScreen e = identified(READING, SST39SF010_LINE);
         // The part was still identified, so its line is there, but the drive is gone before the
         // first step of progress. The line stays at 00%.
         e.place(37, 19, "Reading : 00%", CYAN_ON_BLACK);
         place_error(e, "fail to read flash!", BACKUP_FAILED);
         return e;
     }},
    {"verify_equal", CompanionKind::Verify, {"fw"}, as_built,
     [](CompanionRig& rig) { rig.sim.machine().add_file("FW.HEX", banked_hex(rig.flash_before)); },
     0, [](const Bytes& flash) {
         ExpectedScreen e = identified(COMPARING, SST39SF010_LINE);
         e.place(38, 19, "Verify : 100%", CYAN_ON_BLACK);
         e.place(27, 18, ">>> FIRMWARE CHECK SUM CODE <<<", CYAN_ON_BLACK);
         unsigned sum = 0;
         for (const std::uint8_t byte : flash) sum += byte;
         e.place(32, 19, "[ " + four_hex(sum) + " ]   Finished!", CYAN_ON_BLACK);
         place_progress_pieces(e);
         place_notice(e, "  >>> The drive was not changed. Its flash equals the image. <<<   ");
         return e;
     }},
    {"verify_different", CompanionKind::Verify, {"fw"}, as_built,
     [](CompanionRig& rig) {
         Bytes image = rig.flash_before;
         // Inverting every bit makes the byte differ whatever the flash holds. The operator works
         // on an int, so the cast brings it back to a byte: 3Ch becomes C3h.
         image[0x1ABCD] = static_cast<std::uint8_t>(~image[0x1ABCD]);
         rig.sim.machine().add_file("FW.HEX", banked_hex(image));
     },
     245, [](const Bytes& flash) {
         ExpectedScreen e = identified(COMPARING, SST39SF010_LINE);
         e.place(38, 19, "Verify : 100%", CYAN_ON_BLACK);
         // four_hex gives "003C" for the byte 3Ch, and dropping the first two digits leaves "3C".
         const std::string flash_byte = four_hex(flash[0x1ABCD]).substr(2);
         const std::string image_byte = four_hex(static_cast<std::uint8_t>(~flash[0x1ABCD])).substr(2);
         // The address is given twice, within its bank and in the whole part: 1ABCDh is bank 1
         // with ABCDh left over.
         e.place(15, 18, "First difference: bank 1, address ABCDh (1ABCDh)", CYAN_ON_BLACK);
         e.place(15, 19, "flash " + flash_byte + "h, image " + image_byte + "h; 1 byte differs in all", CYAN_ON_BLACK);
         place_progress_pieces(e);
         place_error(e, "verify flash failed!", VERIFY_FAILED);
         // "verify flash failed!" has 20 characters and ends in column 41, so the detail starts at
         // 42 with its own blank. It has to follow place_error, which writes the whole line anew.
         e.place(42, 22, " bank 1 ABCDh: " + flash_byte + "h/" + image_byte + "h, 1 differ", WHITE_ON_BLUE);
         return e;
     }},
    {"verify_malformed_image", CompanionKind::Verify, {"fw"}, as_built,
     [](CompanionRig& rig) { rig.sim.machine().add_file("FW.HEX", ":00000001FE\r\n"); }, 249,
     [](const Bytes&) {
         // A bad checksum in the image ends the run before the drive is searched, so only the
         // frame, the file name and the error are on the screen.
         ExpectedScreen e = frame(COMPARING);
         e.place(26, 8, "FW.HEX", YELLOW_ON_BLUE);
         place_error(e, "input file format mismatched!", VERIFY_FAILED);
         return e;
     }},
};
// clang-format on

class CompanionScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(CompanionScreen, CellByCell) {
    const ScreenCase& c = GetParam();
    sim::PcConfig config = run_pc_config();
    c.set_up(config);
    CompanionRig rig(config);
    c.files(rig);
    ASSERT_EQ(rig.run(c.kind, c.arguments), c.status);
    // Row 2, the maker's notice line, is the screen test's to check.
    const ExpectedScreen expected = c.expected(rig.flash_before);
    // Two calls, for row 1 alone and for row 3 to the last, leave out just row 2.
    expect_cells(rig.sim.machine().screen(), expected, 1, 1);
    expect_cells(rig.sim.machine().screen(), expected, 3, SCREEN_ROWS);
}

INSTANTIATE_TEST_SUITE_P(EachProgram, CompanionScreen, ::testing::ValuesIn(SCREEN_CASES),
                         [](const ::testing::TestParamInfo<ScreenCase>& info_case) {
                             // The case's own text ends the test's name, so one screen can be run
                             // alone with a filter; it has to be unique and free of blanks and
                             // dashes.
                             return std::string(info_case.param.what);
                         });

TEST(CompanionScreen, UsageTextOfEachProgram) {
    const std::vector<std::pair<CompanionKind, std::string>> usage_lines{
        {CompanionKind::Probe, "Usage: odflash-probe [IDE port]"},
        {CompanionKind::Backup, "Usage: odflash-backup <FILENAME> [IDE port]"},
        {CompanionKind::Verify, "Usage: odflash-verify <FILENAME> [IDE port]"},
    };
    for (const auto& [kind, line] : usage_lines) {
        CompanionRig rig;
        // "/?" stands where the backup and the verify expect a file name. Status 1 shows that it
        // was taken as a call for help.
        ASSERT_EQ(rig.run(kind, {"/?"}), 1);
        EXPECT_EQ(rig.text_at(1, 2, 58),
                  "E-IDE/ATAPI KV DVD-ROM Drive FLASH Program, Ver 1.04      ");
        EXPECT_EQ(rig.text_at(1, 4, line.size()), line);
        // Only the beginning of the line is compared, cut at 29 cells in the middle of a word.
        EXPECT_EQ(rig.text_at(1, 7, 29), "  IDE port: Option, Forced Do");
        EXPECT_EQ(rig.text_at(1, 11, 31), "            4 - 2nd IDE, slave ");
        // Asking for help may not touch the hardware, so not even the search for a drive has
        // begun.
        EXPECT_EQ(rig.sim.machine().stats().port_accesses, 0u);
    }
}

}  // namespace
}  // namespace odflash::test
