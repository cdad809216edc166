#include "app/fatal_error_report.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/sim/sim_machine.hpp"
#include "screen/screen.hpp"

namespace odflash {
namespace {

// High four bits background, low four text colour: 1 and F here, 0 and B below.
constexpr std::uint8_t WHITE_ON_BLUE = 0x1F;
constexpr std::uint8_t CYAN_ON_BLACK = 0x0B;

std::string row_text(const TextScreen& screen, int row, int first_column, int count) {
    std::string text;
    for (int column = first_column; column < first_column + count; ++column) {
        text += static_cast<char>(screen.cell(column, row).glyph);
    }
    return text;
}

// The exit status, or nothing when fatal_error came back.
std::optional<int> exit_status_of(FatalErrorReport& report, ErrorCode code) {
    // The simulated exit is thrown as ProcessExit. If fatal_error returned instead, the result
    // would be empty, which equals no status and so fails the comparison in the test.
    try {
        report.fatal_error(code);
    } catch (const sim::ProcessExit& exit) {
        return exit.status;
    }
    return std::nullopt;
}

// The expected texts are written out here rather than taken from the program's own table, so a
// changed message there makes a test fail.
struct Message {
    ErrorCode code;
    const char* text;
};

// The messages as the operator reads them, in code order.
constexpr std::array<Message, 15> MESSAGES{{
    {ErrorCode::IdePortReboot, "fail to initial IDE port, please reboot PC!"},
    {ErrorCode::IdePortCheck, "fail to initial IDE port, check the IDE port!"},
    {ErrorCode::OpenOutputFile, "fail to open output file!"},
    {ErrorCode::OpenInputFile, "fail to open input file!"},
    {ErrorCode::WriteOutputFile, "fail to write output file!"},
    {ErrorCode::ReadInputFile, "fail to read input file!"},
    {ErrorCode::InputFormat, "input file format mismatched!"},
    {ErrorCode::ReadFlash, "fail to read flash!"},
    {ErrorCode::WriteFlash, "fail to write flash!"},
    {ErrorCode::EraseFlash, "fail to erase flash!"},
    {ErrorCode::VerifyFlash, "verify flash failed!"},
    {ErrorCode::AllocateMemory, "fail to allocate memory!"},
    {ErrorCode::IdentifyFlash, "fail to identify the flash type!"},
    {ErrorCode::FlashTooSmall, "flash size is smaller than the selected address!"},
    {ErrorCode::UnsuitableModel, "unsuitable model"},
}};

// Draws the main screen and the wait banner first, as the report has to replace parts of both. The
// constructor body runs after the members are built, so the screen already has its machine; the
// slots stay empty unless a test fills them.
class FatalErrorReportTest : public testing::Test {
  protected:
    FatalErrorReportTest() {
        screen.draw_main_screen();
        screen.show_wait_banner();
    }
    sim::SimMachine machine;
    Screen screen{machine};
    ResourceSlots slots;
    FatalErrorReport report{machine, screen, slots};
};

TEST_F(FatalErrorReportTest, EveryCodeItsMessageBannerAndStatus) {
    for (const Message& m : MESSAGES) {
        SCOPED_TRACE(m.text);
        // A new machine for each code, so the remains of a longer message cannot hide or spoil the
        // next. The fixture's own objects are not used in this loop.
        sim::SimMachine fresh;
        Screen fresh_screen(fresh);
        ResourceSlots fresh_slots;
        FatalErrorReport fresh_report(fresh, fresh_screen, fresh_slots);
        fresh_screen.draw_main_screen();
        fresh_screen.show_wait_banner();

        // The status counts down from 255 as the code goes up: FlashTooSmall, code 13, ends with
        // 242.
        EXPECT_EQ(exit_status_of(fresh_report, m.code), 255 - static_cast<int>(m.code));
        const TextScreen& cells = fresh.screen();

        // The error line from column 7 to 73, the message from column 22, all white on blue;
        // nothing of the power warning is left.
        std::string line = "   >>> ERROR :" + std::string(53, ' ');
        // Offset 15 in a line that starts at column 7 is column 22. As many blanks are replaced as
        // the message has characters, so the line keeps its 67.
        line.replace(15, std::string(m.text).size(), m.text);
        EXPECT_EQ(row_text(cells, 22, 7, 67), line);
        for (int column = 2; column <= 79; ++column) {
            EXPECT_EQ(cells.cell(column, 22).attribute, WHITE_ON_BLUE) << "column " << column;
        }
        // The message box's sides in columns 1 and 80 must survive the error line.
        EXPECT_EQ(cells.cell(1, 22).glyph, 0xBA);
        EXPECT_EQ(cells.cell(80, 22).glyph, 0xBA);

        // The fail banner replaced the wait banner.
        EXPECT_EQ(row_text(cells, 13, 51, 22), "....Fail to Update....");
        // One cell inside the banner area, checked for its colour as well, which the text
        // comparison above does not cover.
        EXPECT_EQ(cells.cell(54, 9), (ScreenCell{0xDB, CYAN_ON_BLACK}));

        // The shell's prompt will appear here, on the bottom row of the message box and clear of
        // the error line above it.
        EXPECT_EQ(cells.cursor_column(), 1);
        EXPECT_EQ(cells.cursor_row(), 23);
        EXPECT_EQ(cells.cursor_shape(), CURSOR_NORMAL);
    }
}

TEST_F(FatalErrorReportTest, TheLongestMessageEndsAtColumn69) {
    exit_status_of(report, ErrorCode::FlashTooSmall);
    // The message has 48 characters, so from column 22 it ends at 69, and columns 70 to 73 of the
    // error line must stay blank.
    EXPECT_EQ(row_text(machine.screen(), 22, 22, 48),
              "flash size is smaller than the selected address!");
    EXPECT_EQ(row_text(machine.screen(), 22, 70, 4), "    ");
}

// Code 20 has no message: the error line keeps its heading with blanks after it, and the status
// still follows the rule, 255 - 20 = 235.
TEST_F(FatalErrorReportTest, ACodeOutsideTheTableStillEnds) {
    EXPECT_EQ(exit_status_of(report, static_cast<ErrorCode>(20)), 235);
    EXPECT_EQ(row_text(machine.screen(), 22, 7, 67), "   >>> ERROR :" + std::string(53, ' '));
}

TEST(FatalErrorReleaseTest, WhatTheSlotsHoldIsGivenBackExactlyOnce) {
    struct Case {
        const char* what;
        bool file_open;
        std::array<bool, 2> buffers;  // which slots hold a block
    };
    const Case cases[] = {
        {"nothing held (codes 0, 1, 3, 12, 13, 14)", false, {false, false}},
        {"the image file only (code 9 before the first bank)", true, {false, false}},
        {"file and the current bank's two buffers (codes 6, 11)", true, {true, true}},
        {"file and the first buffer only (code 11 at the second)", true, {true, false}},
        {"the second buffer alone", false, {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimMachine machine;
        machine.add_file("FW.HEX", ":00000001FF\r\n");
        Screen screen(machine);
        ResourceSlots slots;
        FatalErrorReport report(machine, screen, slots);
        if (c.file_open) {
            slots.image_file = machine.files().open_text_file("FW.HEX");
            ASSERT_NE(slots.image_file, nullptr);
        }
        for (std::size_t i = 0; i < c.buffers.size(); ++i) {
            if (c.buffers[i]) {
                slots.bank_buffers[i] = machine.allocate_block();
                ASSERT_NE(slots.bank_buffers[i], nullptr);
            }
        }
        // A block the run holds outside the slots is not the report's to give back.
        const MemoryBlock elsewhere = machine.allocate_block();

        EXPECT_EQ(exit_status_of(report, ErrorCode::InputFormat), 249);
        EXPECT_EQ(machine.open_file_count(), 0u);
        EXPECT_EQ(machine.live_block_count(), 1u);
        EXPECT_EQ(slots.image_file, nullptr);
        for (const MemoryBlock& slot : slots.bank_buffers) {
            EXPECT_EQ(slot, nullptr);
        }
    }
}

TEST(FatalErrorReleaseTest, BuffersTheRunReleasedAreNotReleasedAgain) {
    sim::SimMachine machine;
    machine.add_file("FW.HEX", ":00000001FF\r\n");
    Screen screen(machine);
    ResourceSlots slots;
    FatalErrorReport report(machine, screen, slots);
    slots.image_file = machine.files().open_text_file("FW.HEX");
    slots.bank_buffers[0] = machine.allocate_block();
    slots.bank_buffers[1] = machine.allocate_block();
    // The run gives the bank back and empties the slots, then a later erase fails (code 9).
    slots.release_bank_buffers();
    EXPECT_EQ(machine.live_block_count(), 0u);
    EXPECT_EQ(exit_status_of(report, ErrorCode::EraseFlash), 246);
    EXPECT_EQ(machine.live_block_count(), 0u);
    EXPECT_EQ(machine.blocks_allocated(), 2u);
    EXPECT_EQ(machine.open_file_count(), 0u);
}

TEST(ErrorMessagesTest, FifteenInCodeOrder) {
    // The sizes are compared first because the loop visits only the messages listed in this test;
    // one added to the program's table would otherwise go unnoticed.
    ASSERT_EQ(ERROR_MESSAGES.size(), MESSAGES.size());
    for (const Message& m : MESSAGES) {
        EXPECT_EQ(error_message(m.code), m.text);
    }
    // With codes from 0 to 14, 15 is the first outside the table and must give an empty text.
    EXPECT_EQ(error_message(static_cast<ErrorCode>(15)), "");
}

}  // namespace
}  // namespace odflash
