#include "screen/screen.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sim/sim_machine.hpp"
#include "platform/text_screen.hpp"
#include "screen/progress_banner.hpp"
#include "support/expected_screen.hpp"

namespace odflash {
namespace {

using namespace test;

class ScreenTest : public testing::Test {
  protected:
    sim::SimMachine machine;
    Screen screen{machine};
    const TextScreen& cells() const { return machine.screen(); }
};

TEST_F(ScreenTest, MainScreenCellByCell) {
    screen.draw_main_screen();
    ExpectedScreen expected = expected_main_screen();

    // Row 2 is the notice line: the test takes its glyphs as drawn and checks its shape.
    for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
        const ScreenCell& cell = cells().cell(column, 2);
        EXPECT_EQ(cell.attribute, YELLOW_ON_BLUE) << "column " << column;
        EXPECT_GE(cell.glyph, 0x20) << "column " << column;
        EXPECT_LE(cell.glyph, 0x7E) << "column " << column;
        expected.place(column, 2, std::string(1, static_cast<char>(cell.glyph)), YELLOW_ON_BLUE);
    }
    // The title's 81st character, a blank, wrapped to column 1 of row 2 and was covered.
    EXPECT_NE(cells().cell(1, 2).glyph, ' ');

    expect_cells(cells(), expected);
    EXPECT_EQ(cells().cursor_shape(), CURSOR_HIDDEN);
    EXPECT_EQ(cells().foreground(), 15);
    EXPECT_EQ(cells().background(), 0);
}

TEST_F(ScreenTest, NoCellBlinksAndBoxesShowDarkBackgrounds) {
    screen.draw_main_screen();
    screen.show_wait_banner();
    screen.show_fail_banner();
    screen.show_reboot_notice();
    for (const ScreenCell& cell : cells().cells()) {
        ASSERT_EQ(cell.attribute & 0x80, 0) << "a blinking cell";
    }
    // Requested 9 and 13, shown as blue and magenta.
    EXPECT_EQ(cells().cell(40, 22).attribute >> 4, 1);
    EXPECT_EQ(cells().cell(25, 10).attribute >> 4, 5);
}

TEST_F(ScreenTest, TitleTextOf81CharactersWrapsToRow2) {
    machine.console_clear();
    screen.put_title_text(1, 1, std::string(80, 'T') + "W");
    EXPECT_EQ(cells().cell(80, 1), (ScreenCell{'T', YELLOW_ON_BLUE}));
    EXPECT_EQ(cells().cell(1, 2), (ScreenCell{'W', YELLOW_ON_BLUE}));
    EXPECT_EQ(cells().cursor_column(), 2);
    EXPECT_EQ(cells().cursor_row(), 2);
}

TEST_F(ScreenTest, WaitBanner) {
    screen.draw_main_screen();
    screen.show_wait_banner();
    ExpectedScreen expected = expected_main_screen();
    place_wait_banner(expected);
    expect_cells(cells(), expected, 7, 16, 45, 80);
}

TEST(FailBannerTest, LeavesNoVisibleTraceOfWaitOrProgress) {
    struct Case {
        const char* what;
        int progress_lines;  // how many progress pieces stood, from the 10% one upwards
    };
    const Case cases[] = {
        {"over the wait banner", 0}, {"over half the progress", 4}, {"over all of it", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimMachine fresh;
        Screen screen(fresh);
        screen.draw_main_screen();
        screen.show_wait_banner();
        for (int i = 0; i < c.progress_lines; ++i) {
            const ProgressBannerLine& line = PROGRESS_BANNER_LINES[PROGRESS_BANNER_LINES.size() -
                                                                   1 - static_cast<std::size_t>(i)];
            screen.put_info_text(BANNER_COLUMN, line.row, line.text);
        }
        screen.show_fail_banner();
        ExpectedScreen expected = expected_main_screen();
        place_fail_banner(expected);
        // Only the fail picture and blanks are left in the banner area.
        expect_cells(fresh.screen(), expected, 7, 16, 45, 80, Compare::Visible);
    }
}

TEST_F(ScreenTest, ProgressPiecesCoverTheWaitBanner) {
    screen.draw_main_screen();
    screen.show_wait_banner();
    for (const ProgressBannerLine& line : PROGRESS_BANNER_LINES) {
        screen.put_info_text(BANNER_COLUMN, line.row, line.text);
    }
    // The pieces at their places of the layout: column 51 of rows 7, 9, 10, 11, 13, 15 and 16,
    // 20, 21, 19, 19, 22, 18 and 18 wide.
    ExpectedScreen expected = expected_main_screen();
    place_progress_pieces(expected);
    // Nothing of the wait picture shows beside the narrower pieces.
    expect_cells(cells(), expected, 7, 16, 45, 80, Compare::Visible);
}

TEST_F(ScreenTest, RebootNoticeCoversThePowerWarning) {
    screen.draw_main_screen();
    screen.show_reboot_notice();
    ExpectedScreen expected = expected_main_screen();
    expected.place(7, 22, "                    >>> Please REBOOT your PC ! <<<                ",
                   WHITE_ON_BLUE);
    expect_cells(cells(), expected, 21, 23);
}

TEST_F(ScreenTest, WritersStyles) {
    using Writer = void (Screen::*)(std::uint8_t, std::uint8_t, std::string_view);
    struct Case {
        const char* what;
        Writer writer;
        std::uint8_t attribute;
    };
    const Case cases[] = {
        {"title", &Screen::put_title_text, YELLOW_ON_BLUE},
        {"info", &Screen::put_info_text, CYAN_ON_BLACK},
        {"message", &Screen::put_message_text, WHITE_ON_BLUE},
        {"box", &Screen::put_box_text, WHITE_ON_MAGENTA},
    };
    for (const Case& c : cases) {
        machine.console_clear();
        (screen.*c.writer)(30, 4, "ab");
        EXPECT_EQ(cells().cell(30, 4), (ScreenCell{'a', c.attribute})) << c.what;
        EXPECT_EQ(cells().cell(31, 4), (ScreenCell{'b', c.attribute})) << c.what;
        EXPECT_EQ(cells().cell(32, 4).glyph, ' ') << c.what;
        EXPECT_EQ(cells().foreground(), 15) << c.what;
        EXPECT_EQ(cells().background(), 0) << c.what;

        // An empty text only moves the cursor and leaves white on black.
        machine.console_set_fg(3);
        (screen.*c.writer)(10, 20, "");
        EXPECT_EQ(cells().cursor_column(), 10) << c.what;
        EXPECT_EQ(cells().cursor_row(), 20) << c.what;
        EXPECT_EQ(cells().foreground(), 15) << c.what;
        EXPECT_EQ(cells().background(), 0) << c.what;
        EXPECT_EQ(cells().cell(10, 20).glyph, ' ') << c.what;

        // A text ends at its first zero byte.
        (screen.*c.writer)(1, 6, std::string_view("cut\0off", 7));
        EXPECT_EQ(cells().cell(3, 6).glyph, 't') << c.what;
        EXPECT_EQ(cells().cell(4, 6).glyph, ' ') << c.what;

        // A text from column 80 goes on at column 1 of the next row.
        (screen.*c.writer)(80, 8, "xy");
        EXPECT_EQ(cells().cell(80, 8), (ScreenCell{'x', c.attribute})) << c.what;
        EXPECT_EQ(cells().cell(1, 9), (ScreenCell{'y', c.attribute})) << c.what;
    }
}

TEST_F(ScreenTest, InfoWriterLeavesTheBackgroundInForce) {
    machine.console_clear();
    machine.console_set_bg(2);
    screen.put_info_text(5, 5, "i");
    EXPECT_EQ(cells().cell(5, 5), (ScreenCell{'i', 0x2B}));
    EXPECT_EQ(cells().background(), 2);
    EXPECT_EQ(cells().foreground(), 15);
}

TEST(ProgressBannerTest, LinesInTheirOrderWithTheirWidths) {
    struct Row {
        std::uint16_t above_percent;
        std::uint8_t row;
        std::size_t width;
    };
    const Row rows[] = {{90, 13, 22}, {80, 16, 18}, {60, 15, 18}, {40, 11, 19},
                        {30, 10, 19}, {20, 9, 21},  {10, 7, 20}};
    ASSERT_EQ(PROGRESS_BANNER_LINES.size(), std::size(rows));
    for (std::size_t i = 0; i < PROGRESS_BANNER_LINES.size(); ++i) {
        const ProgressBannerLine& line = PROGRESS_BANNER_LINES[i];
        EXPECT_EQ(line.above_percent, rows[i].above_percent) << i;
        EXPECT_EQ(line.row, rows[i].row) << i;
        EXPECT_EQ(line.text.size(), rows[i].width) << i;
        for (const char byte : line.text) {
            EXPECT_GE(static_cast<std::uint8_t>(byte), 0x20) << "a control byte in line " << i;
        }
    }
}

TEST(ProgressBannerTest, TheLineForAPercentage) {
    struct Case {
        std::uint16_t percentage;
        int row;  // 0: nothing is drawn
    };
    const Case cases[] = {{0, 0},   {10, 0},  {11, 7},  {20, 7},  {21, 9},  {30, 9},
                          {31, 10}, {40, 10}, {41, 11}, {60, 11}, {61, 15}, {80, 15},
                          {81, 16}, {90, 16}, {91, 13}, {100, 13}};
    for (const Case& c : cases) {
        const ProgressBannerLine* line = progress_banner_line(c.percentage);
        EXPECT_EQ(line == nullptr ? 0 : line->row, c.row) << "percentage " << c.percentage;
    }
}

}  // namespace
}  // namespace odflash
