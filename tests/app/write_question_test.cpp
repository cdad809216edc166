// The question before the first erase, on the simulated PC as odflash-sim --confirm rehearses
// it: the keys that write and those that leave the drive alone, a key typed too early, the
// screen of the question cell by cell, the warnings each by a case, and where the question
// stands among the checks before the first erase when nobody can answer it.

#include "app/write_question.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "run_rig.hpp"
#include "support/expected_screen.hpp"

namespace odflash::test {
namespace {

// One Intel HEX record of the banked format, its checksum computed here.
std::string record(std::uint8_t type, std::uint16_t address,
                   const std::vector<std::uint8_t>& data) {
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                  static_cast<unsigned>(address), static_cast<unsigned>(type));
    std::string line = text;
    for (const std::uint8_t byte : data) {
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte));
        line += text;
        sum += byte;
    }
    std::snprintf(text, sizeof text, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

const std::string END_OF_BANK = ":00000055AB\r\n";
const std::string END_OF_FILE = ":00000001FF\r\n";

std::string image_of_revision(const std::string& revision) {
    sample_image::SampleRequest request;
    request.bank_count = 2;
    request.revision = revision;
    return banked_hex(sample_image::make_sample_image(request).bytes);
}

// A rehearsal whose update asks before its first erase, as on a real PC.
constexpr RunPolicy ASKING_POLICY{.takes_sample_images = true, .asks_before_writing = true};

// A PC with someone at its keyboard typing `answer` at the question and `type_ahead` just before
// it.
sim::PcConfig asking_pc(const std::string& answer, const std::string& type_ahead = "") {
    sim::PcConfig config = run_pc_config();
    config.machine.keyboard_is_terminal = true;
    config.machine.answer_keys = answer;
    config.machine.type_ahead_keys = type_ahead;
    return config;
}

TEST(WriteQuestion, OnlyYWritesAndEveryOtherAnswerLeavesTheDriveUntouched) {
    struct Case {
        const char* name;
        std::string answer;
        std::string type_ahead;
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"Y", "Y", "", 0, "odflash: written and verified"},
        {"lower-case y", "y", "", 0, "odflash: written and verified"},
        {"N", "N", "", 20,
         "not written: the answer to the question before the first erase was not Y"},
        {"Esc", "\x1b", "", 20, "not written: the answer"},
        {"Enter", "\r", "", 20, "not written: the answer"},
        {"no key before the input ends", "", "", 20, "the keyboard's input ended"},
        {"Y typed before the question, then nothing", "", "Y", 20, "the keyboard's input ended"},
        {"Y typed before the question, then N", "N", "Y", 20, "not written: the answer"},
        {"n typed before the question, then Y", "Y", "n", 0, "written and verified"},
    };
    const std::vector<std::uint8_t> image = sample_bytes(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRig rig(asking_pc(c.answer, c.type_ahead), ASKING_POLICY);
        rig.add_image(banked_hex(image));
        ASSERT_EQ(rig.run(), c.status);
        EXPECT_FALSE(rig.in_download_mode());
        const std::optional<ExitReport>& report = rig.handover.exit_report;
        ASSERT_TRUE(report.has_value());
        EXPECT_NE(report->line.find(c.line), std::string::npos) << report->line;
        EXPECT_FALSE(report->download_mode);
        if (c.status == 0) {
            EXPECT_EQ(report->flash, FlashOutcome::Written);
            EXPECT_TRUE(std::equal(image.begin(), image.end(), rig.sim.flash().begin()));
            continue;
        }
        EXPECT_EQ(report->flash, FlashOutcome::Untouched);
        EXPECT_EQ(flash_outcome_name(report->flash), "untouched");
        EXPECT_EQ(rig.sim.flash(), rig.flash_before);
        EXPECT_NE(report->line.find("the flash is untouched"), std::string::npos);
        EXPECT_EQ(rig.text_at(7, 22, 67),
                  "Not written, nothing erased; the leave command went to the drive   ");
        EXPECT_EQ(rig.text_at(51, 13, 22), "...Nothing written....");
        EXPECT_EQ(rig.sim.machine().live_block_count(), 0u);
        EXPECT_EQ(rig.sim.machine().open_file_count(), 0u);
    }
}

// After Y the update goes on over the screen it had: the final screen is the one of an update
// that never asked.
TEST(WriteQuestion, AfterYTheScreenIsTheOneOfAnUpdateWithoutTheQuestion) {
    const std::string image = banked_hex(sample_bytes(2));
    RunRig asked(asking_pc("Y"), ASKING_POLICY);
    asked.add_image(image);
    ASSERT_EQ(asked.run(), 0);
    RunRig unasked;
    unasked.add_image(image);
    ASSERT_EQ(unasked.run(), 0);
    EXPECT_TRUE(asked.sim.machine().screen().cells() == unasked.sim.machine().screen().cells());
}

TEST(WriteQuestion, TheQuestionCellByCell) {
    const std::vector<std::uint8_t> image = sample_bytes(2);
    RunRig rig(asking_pc("n"), ASKING_POLICY);
    rig.add_image(banked_hex(image));
    ASSERT_EQ(rig.run(), 20);
    const std::optional<TextScreen>& asked = rig.sim.machine().screen_at_key_wait();
    ASSERT_TRUE(asked.has_value());

    ExpectedScreen expected;
    const auto facts_row = [&](int row, const std::string& text, std::uint8_t attribute) {
        expected.place(2, row, text + times(78 - static_cast<int>(text.size()), ' '), attribute);
    };
    facts_row(17, "Part     : SST(SST39SF010)", CYAN_ON_BLACK);
    facts_row(18, "Image    : FW.HEX, 2 banks, checksum " + sum_text(image), CYAN_ON_BLACK);
    facts_row(19, "Revision : 1.00 now, 1.05 after", CYAN_ON_BLACK);
    facts_row(20, "Left out : nothing; a record writes every byte of the image", CYAN_ON_BLACK);
    expected.place(1, 21, "\xC9" + times(35, '\xCD') + " Message " + times(34, '\xCD') + "\xBB",
                   WHITE_ON_BLUE);
    expected.place(1, 22,
                   "\xBA     Write it into the drive? Y writes; any other key leaves it as it is"
                   "      \xBA",
                   WHITE_ON_BLUE);
    for (int row = 17; row <= 22; ++row) {
        for (int column = 1; column <= 80; ++column) {
            EXPECT_EQ(asked->cell(column, row), expected.cell(column, row))
                << "column " << column << ", row " << row;
        }
    }
    expected.place(51, 13, "....Waiting for Y.....", CYAN_ON_BLACK);
    for (int column = 51; column <= 72; ++column) {
        EXPECT_EQ(asked->cell(column, 13), expected.cell(column, 13)) << "column " << column;
    }
}

// Each warning by a case, as the question shows it; nothing is written in any of them.
TEST(WriteQuestion, SaysWhatIsUnusualAboutTheWrite) {
    struct Case {
        const char* name;
        std::string image;
        std::string chip;
        int row;
        std::string text;
        bool loud;
    };
    const std::vector<std::uint8_t> sixteen(16, 0x11);
    const Case cases[] = {
        {"the same revision again", image_of_revision("1.00"), "SST39SF010", 19,
         "Revision : 1.00 now, 1.00 after: the same revision again", true},
        {"an older revision", image_of_revision("0.98"), "SST39SF010", 19,
         "Revision : 1.00 now, 0.98 after: an older revision", true},
        {"a newer revision", image_of_revision("1.10"), "SST39SF010", 19,
         "Revision : 1.00 now, 1.10 after", false},
        {"an unknown part", image_of_revision("1.05"), "e5:5a", 17,
         "Part     : UNKNOWN, written by the generic method never tried on such a part", true},
        {"no identity block", record(0x00, 0x0000, sixteen) + END_OF_FILE, "SST39SF010", 19,
         "Revision : 1.00 now, the image names no revision", false},
        {"gaps", record(0x00, 0x0000, sixteen) + record(0x00, 0x8000, sixteen) + END_OF_FILE,
         "SST39SF010", 20, "Left out, written as 00h: bank 0: 65504 bytes in 2 ranges from 0010h",
         false},
        {"an empty bank",
         record(0x00, 0x0000, sixteen) + record(0x00, 0x0010, sixteen) + END_OF_BANK + END_OF_FILE,
         "SST39SF010", 20,
         "Left out, written as 00h: BANK 1 HOLDS NO DATA; bank 0: 65504 bytes from 0020h", true},
        {"the end-of-file record alone", END_OF_FILE, "SST39SF010", 20,
         "Left out, written as 00h: BANK 0 HOLDS NO DATA", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::PcConfig config = asking_pc("n");
        config.chip = c.chip;
        RunRig rig(config, ASKING_POLICY);
        rig.add_image(c.image);
        ASSERT_EQ(rig.run(), 20);
        const std::optional<TextScreen>& asked = rig.sim.machine().screen_at_key_wait();
        ASSERT_TRUE(asked.has_value());
        std::string shown;
        for (int column = 2; column <= 79; ++column)
            shown += static_cast<char>(asked->cell(column, c.row).glyph);
        EXPECT_EQ(shown, c.text + times(78 - static_cast<int>(c.text.size()), ' '));
        EXPECT_EQ(asked->cell(2, c.row).attribute, c.loud ? YELLOW_ON_BLUE : CYAN_ON_BLACK);
        EXPECT_EQ(rig.sim.flash(), rig.flash_before);
    }
}

// With nobody to answer, the refusal comes where the question would: after every check that
// needs the drive or the image, and before the first erase.
TEST(WriteQuestion, WithoutATerminalTheRefusalComesLastBeforeTheFirstErase) {
    struct Case {
        const char* name;
        int drive_at;
        std::string image;
        std::vector<std::string> arguments;
        int status;
    };
    const std::string sound = banked_hex(sample_bytes(2));
    const Case cases[] = {
        {"no drive on any position", 0, sound, {"FW"}, 254},
        {"no image file", 3, "", {"FW"}, 252},
        {"a malformed image", 3, sound.substr(0, sound.size() / 2), {"FW"}, 249},
        {"a sound image", 3, sound, {"FW"}, 21},
        {"a sound image and --yes", 3, sound, {"--yes", "FW"}, 0},
        {"--yes after the position", 3, sound, {"FW", "3", "--yes"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::PcConfig config = run_pc_config();
        config.drive_at = c.drive_at;
        RunRig rig(config, ASKING_POLICY);
        if (!c.image.empty()) rig.add_image(c.image);
        ASSERT_EQ(rig.run(c.arguments), c.status);
        EXPECT_FALSE(rig.sim.machine().screen_at_key_wait().has_value());
        if (c.status == 0) continue;
        EXPECT_EQ(rig.sim.flash(), rig.flash_before);
        if (c.status != 21) continue;
        EXPECT_FALSE(rig.in_download_mode());
        const std::optional<ExitReport>& report = rig.handover.exit_report;
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->flash, FlashOutcome::Untouched);
        EXPECT_EQ(report->line,
                  "odflash: not written: standard input is no terminal to ask on, and --yes was "
                  "not given; the flash is untouched and the drive on SECONDARY MASTER was told "
                  "to leave download mode: to write without asking, run `odflash --yes FW 3`");
        EXPECT_EQ(rig.text_at(7, 22, 67),
                  "Not written: no terminal to ask on and no --yes; nothing was erased");
    }
}

TEST(WriteQuestion, RevisionsCompareDigitsAsNumbers) {
    struct RevisionCase {
        const char* before;
        const char* after;
        RevisionOrder order;
    };
    // clang-format off
    constexpr std::array<RevisionCase, 9> CASES{{
        {"1.00",  "1.00",  RevisionOrder::Same},
        {"1.00 ", " 1.00", RevisionOrder::Same},
        {"1.05",  "1.04",  RevisionOrder::Older},
        {"1.05",  "1.10",  RevisionOrder::Newer},
        {"1.9",   "1.10",  RevisionOrder::Newer},
        {"2.00",  "1.99",  RevisionOrder::Older},
        {"1.0a",  "1.0B",  RevisionOrder::Newer},
        {"1.00",  "1.00A", RevisionOrder::Newer},
        {"1.00A", "1.00",  RevisionOrder::Older},
    }};
    // clang-format on
    for (const RevisionCase& c : CASES) {
        EXPECT_EQ(compare_revisions(c.before, c.after), c.order) << c.before << " -> " << c.after;
    }
}

}  // namespace
}  // namespace odflash::test
