/*
 * Checks the text-mode screen of the flash program cell by cell. A typical test draws through
 * Screen into a simulated machine, builds the wanted picture separately in an ExpectedScreen, and
 * lets expect_cells compare the two over a rectangle. Both pictures are built in layers: the main
 * screen comes first, then a banner or notice is laid over it, so a later piece must cover what an
 * earlier one left. Other tests pin the colours, cursor and wrapping of the four writers, and the
 * table that picks a progress piece for a percentage.
 */
#include "screen/screen.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sim/sim_machine.hpp"
#include "platform/text_screen.hpp"
#include "screen/progress_banner.hpp"

namespace odflash {
namespace {

// Attributes as VGA text memory holds them: background in bits 4-6, foreground in bits 0-3.
constexpr std::uint8_t CLEARED = 0x07;  // grey on black, as the console starts
constexpr std::uint8_t YELLOW_ON_BLUE = 0x1E;
constexpr std::uint8_t CYAN_ON_BLACK = 0x0B;
constexpr std::uint8_t WHITE_ON_BLUE = 0x1F;
constexpr std::uint8_t WHITE_ON_MAGENTA = 0x5F;

// count must not be negative: the cast would turn -1 into a huge length, and the string
// constructor would throw.
std::string times(int count, char byte) {
    return std::string(static_cast<std::size_t>(count), byte);
}

std::string bytes_from_hex(std::string_view hex) {
    std::string bytes;
    // Steps of three take two digits and the blank after them: "DB 20 " gives the bytes DB and 20.
    // Writing the bound as at + 1 < size, not at < size - 1, keeps an empty string from wrapping
    // round to a huge limit.
    for (std::size_t at = 0; at + 1 < hex.size(); at += 3) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
    }
    return bytes;
}

// The screen a test expects, drawn by the test's own hand.
class ExpectedScreen {
  public:
    // Cells that no place() call touches keep this grey blank, and an exact comparison demands the
    // same attribute of the real screen.
    ExpectedScreen() { cells_.fill(ScreenCell{' ', CLEARED}); }

    void place(int column, int row, std::string_view text, std::uint8_t attribute) {
        // Columns and rows count from 1, so column 7 of row 22 is cell 21 * 80 + 6 = 1686. Because
        // the rows lie end to end, text that runs past column 80 goes on in the next row. The text
        // must end within the last row.
        int at = (row - 1) * SCREEN_COLUMNS + (column - 1);
        for (const char byte : text) {
            cells_[static_cast<std::size_t>(at++)] =
                ScreenCell{static_cast<std::uint8_t>(byte), attribute};
        }
    }
    const ScreenCell& cell(int column, int row) const {
        return cells_[static_cast<std::size_t>((row - 1) * SCREEN_COLUMNS + (column - 1))];
    }

  private:
    std::array<ScreenCell, SCREEN_COLUMNS * SCREEN_ROWS> cells_;
};

// clang-format off
// The static screen, from its description: frame rows, box rows, message box.
ExpectedScreen expected_main_screen() {
    // Row 2 stays blank here; MainScreenCellByCell fills it in from the drawn screen, and the
    // other tests that use this picture compare rows from 7 down.
    ExpectedScreen expected;
    expected.place(1, 1, "           E-IDE/ATAPI KV DVD-ROM Drive FLASH Program, Revision 1.04            ",
                   YELLOW_ON_BLUE);
    expected.place(1, 3, " " + times(78, '\xC4') + " ", YELLOW_ON_BLUE);
    expected.place(18, 5, "<<< MAX 12X SPEED TRAY TYPE KV DVD-ROM DRIVE >>>", CYAN_ON_BLACK);
    const std::string rule17 = times(17, '\xCD');
    const std::string rule19 = times(19, '\xCD');
    const std::string blank19 = times(19, ' ');
    // A row is 1 + 17 + 1 + 19 + 1 = 39 characters. The blank after a \xB3 also matters to the
    // compiler: a hex escape swallows any hex digit that follows, so the B of BEFORE must not
    // touch it.
    const std::string box[] = {
        "\xD5" + rule17 + "\xD1" + rule19 + "\xB8",
        "\xB3    FILE NAME    \xB3" + blank19 + "\xB3",
        "\xB3  DRIVE on PORT  \xB3" + blank19 + "\xB3",
        "\xC6" + rule17 + "\xD8" + rule19 + "\xB5",
        "\xB3     VENDOR      \xB3" + blank19 + "\xB3",
        "\xB3     MODEL       \xB3" + blank19 + "\xB3",
        "\xC6" + rule17 + "\xD8" + rule19 + "\xB5",
        "\xB3 BEFORE FIRMWARE \xB3 AFTER FIRMWARE    \xB3",
        "\xB3 Rev.            \xB3 Rev.              \xB3",
        "\xD4" + rule17 + "\xCF" + rule19 + "\xBE",
    };
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(box[i].size(), 39u);
        // From column 6, 39 characters reach column 44, and ten rows from 7 reach row 16; the
        // banner tests therefore start their rectangle at column 45.
        expected.place(6, 7 + i, box[i], WHITE_ON_MAGENTA);
    }
    expected.place(1, 21, "\xC9" + times(35, '\xCD') + " Message " + times(34, '\xCD') + "\xBB", WHITE_ON_BLUE);
    expected.place(1, 22, "\xBA" + times(78, ' ') + "\xBA", WHITE_ON_BLUE);
    expected.place(1, 23, "\xC8" + times(78, '\xCD') + "\xBC", WHITE_ON_BLUE);
    // Has to come after row 22 of the frame, whose blanks would otherwise wipe it out.
    expected.place(7, 22, "Please, Do Not Turn Off The Power During The Program is Executing !", WHITE_ON_BLUE);
    return expected;
}
// clang-format on

// clang-format off
void place_wait_banner(ExpectedScreen& expected) {
    expected.place(51, 9, bytes_from_hex("DB 20 20 20 DB 20 20 DC DF DC 20 20 DF DB DF 20 DF DF DB DF DF "), CYAN_ON_BLACK);
    expected.place(51, 10, bytes_from_hex("DB 20 DC 20 DB 20 DB 20 20 20 DB 20 20 DB 20 20 20 20 DB 20 20 "), CYAN_ON_BLACK);
    expected.place(51, 11, bytes_from_hex("DB DF 20 DF DB 20 DB DF DF DF DB 20 DC DB DC 20 20 20 DB 20 20 "), CYAN_ON_BLACK);
    expected.place(51, 13, "...Now, Downloading...", CYAN_ON_BLACK);
}
// clang-format on

// clang-format off
void place_fail_banner(ExpectedScreen& expected) {
    // The wait banner leaves rows 7, 15 and 16 alone, but progress pieces stand there; the blanks
    // here and below are as wide as those pieces, 20, 18 and 18, and so cover them.
    expected.place(51, 7, times(20, ' '), CYAN_ON_BLACK);
    expected.place(51, 9, bytes_from_hex("20 20 20 DB DB DC 20 20 DB DB 20 DB DB DF DF DF DF DF 20 20 20 "), CYAN_ON_BLACK);
    expected.place(51, 10, bytes_from_hex("20 20 20 DB DB 20 DB 20 DB DB 20 DB DB 20 20 DC DC DC 20 20 "), CYAN_ON_BLACK);
    expected.place(51, 11, bytes_from_hex("20 20 20 DB DB 20 20 DF DB DB 20 DB DB DC DC DC DB DB 20 20 "), CYAN_ON_BLACK);
    expected.place(51, 13, "....Fail to Update....", CYAN_ON_BLACK);
    expected.place(51, 15, times(18, ' '), CYAN_ON_BLACK);
    expected.place(51, 16, times(18, ' '), CYAN_ON_BLACK);
}
// clang-format on

enum class Compare {
    Exact,    // glyph and attribute
    Visible,  // as the eye sees it: a blank shows only its background
};

// Compares every cell in the rectangle and names the first few that differ.
void expect_cells(const TextScreen& actual, const ExpectedScreen& expected, int first_row = 1,
                  int last_row = SCREEN_ROWS, int first_column = 1,
                  int last_column = SCREEN_COLUMNS, Compare compare = Compare::Exact) {
    const auto same = [compare](const ScreenCell& got, const ScreenCell& want) {
        // Two blanks are equal if bits 4-6 agree: 0x0B and 0x07 both have background 0 and match,
        // 0x1F and 0x07 do not. Any other pair must match in full.
        if (compare == Compare::Visible && got.glyph == ' ' && want.glyph == ' ') {
            return (got.attribute & 0x70) == (want.attribute & 0x70);
        }
        return got == want;
    };
    int reported = 0;
    for (int row = first_row; row <= last_row; ++row) {
        for (int column = first_column; column <= last_column; ++column) {
            const ScreenCell& got = actual.cell(column, row);
            const ScreenCell& want = expected.cell(column, row);
            // The count goes up only for a cell that differs, because && stops before it
            // otherwise. After ten reports the loop runs on silently; the test has already failed
            // by then.
            if (!same(got, want) && reported++ < 10) {
                ADD_FAILURE() << "column " << column << " row " << row << ": glyph " << std::hex
                              << int(got.glyph) << " attribute " << int(got.attribute)
                              << ", expected glyph " << int(want.glyph) << " attribute "
                              << int(want.attribute);
            }
        }
    }
}

class ScreenTest : public testing::Test {
  protected:
    // machine must stay declared before screen: members are built in that order, and Screen is
    // given the machine. googletest builds a new fixture for each test, so no drawing carries
    // over.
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
        // Copying the drawn glyph into the expected picture lets the full comparison below run
        // over row 2 as well.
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
    // 9 is 1001b and 13 is 1101b; without the high bit, which would make the cell blink, 1 and 5
    // remain. Column 25 of row 10 lies inside the box.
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
            // The table runs from the 90% piece down to the 10% one, so counting from its end
            // follows the progress: i = 0 takes index 6, row 7, and i = 3 takes index 3, row 11.
            const ProgressBannerLine& line = PROGRESS_BANNER_LINES[PROGRESS_BANNER_LINES.size() -
                                                                   1 - static_cast<std::size_t>(i)];
            screen.put_info_text(BANNER_COLUMN, line.row, line.text);
        }
        screen.show_fail_banner();
        ExpectedScreen expected = expected_main_screen();
        // Row 10 of the fail picture is 20 wide, that of the wait picture 21. Column 71 therefore
        // keeps a cyan-on-black blank where the expected cell is grey on black, which is why the
        // comparison is Compare::Visible.
        place_fail_banner(expected);
        // Only the fail picture and blanks are left in the banner area.
        expect_cells(fresh.screen(), expected, 7, 16, 45, 80, Compare::Visible);
    }
}

TEST_F(ScreenTest, ProgressPiecesCoverTheWaitBanner) {
    screen.draw_main_screen();
    screen.show_wait_banner();
    // The pieces have a row each, so drawing them in table order, highest percentage first, hides
    // none.
    for (const ProgressBannerLine& line : PROGRESS_BANNER_LINES) {
        screen.put_info_text(BANNER_COLUMN, line.row, line.text);
    }
    // The pieces at their places of the layout: column 51 of rows 7, 9, 10, 11, 13, 15 and 16,
    // 20, 21, 19, 19, 22, 18 and 18 wide.
    ExpectedScreen expected = expected_main_screen();
    // clang-format off
    expected.place(51, 7, "   O D F L A S H    ", CYAN_ON_BLACK);
    expected.place(51, 9, bytes_from_hex("20 20 DC DF DF DF DF DF DC 20 20 20 DB DF DF DF DF DF DC 20 20 "), CYAN_ON_BLACK);
    expected.place(51, 10, bytes_from_hex("20 20 DB 20 20 20 20 20 DB 20 20 20 DB 20 20 20 20 20 DB "), CYAN_ON_BLACK);
    expected.place(51, 11, bytes_from_hex("20 20 DF DC DC DC DC DC DF 20 20 20 DB DC DC DC DC DC DF "), CYAN_ON_BLACK);
    expected.place(51, 13, "   odflash  firmware  ", CYAN_ON_BLACK);
    expected.place(51, 15, "  Optical  Drive  ", CYAN_ON_BLACK);
    expected.place(51, 16, "  Firmware  Desk  ", CYAN_ON_BLACK);
    // clang-format on
    // Nothing of the wait picture shows beside the narrower pieces.
    expect_cells(cells(), expected, 7, 16, 45, 80, Compare::Visible);
}

TEST_F(ScreenTest, RebootNoticeCoversThePowerWarning) {
    screen.draw_main_screen();
    screen.show_reboot_notice();
    ExpectedScreen expected = expected_main_screen();
    // The blanks around the notice belong to it: without them the ends of the longer power warning
    // would still show.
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
        // Foreground 3 was set just before the call, so 15 shows that the writer resets the colour
        // even when it has nothing to draw.
        EXPECT_EQ(cells().foreground(), 15) << c.what;
        EXPECT_EQ(cells().background(), 0) << c.what;
        EXPECT_EQ(cells().cell(10, 20).glyph, ' ') << c.what;

        // A text ends at its first zero byte.
        (screen.*c.writer)(1, 6, std::string_view("cut\0off", 7));
        // The explicit length 7 carries the zero byte and "off" into the writer; without it the
        // view itself would end at the zero and the check would prove nothing.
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
    // 0x2B is background 2 with foreground 11. The info writer sets no background, so its texts in
    // the other tests come out cyan on black because black was in force.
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
    // Must stop the test on a mismatch, since the loop below indexes rows by the table's size.
    ASSERT_EQ(PROGRESS_BANNER_LINES.size(), std::size(rows));
    for (std::size_t i = 0; i < PROGRESS_BANNER_LINES.size(); ++i) {
        const ProgressBannerLine& line = PROGRESS_BANNER_LINES[i];
        EXPECT_EQ(line.above_percent, rows[i].above_percent) << i;
        EXPECT_EQ(line.row, rows[i].row) << i;
        EXPECT_EQ(line.text.size(), rows[i].width) << i;
        for (const char byte : line.text) {
            // Without the cast, bytes above 7Fh would be negative where char is signed and would
            // fail this check.
            EXPECT_GE(static_cast<std::uint8_t>(byte), 0x20) << "a control byte in line " << i;
        }
    }
}

TEST(ProgressBannerTest, TheLineForAPercentage) {
    struct Case {
        std::uint16_t percentage;
        int row;  // 0: nothing is drawn
    };
    // The limits are strict: 10 draws nothing and 11 draws row 7; 60 still gives row 11 and 61
    // gives row 15.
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
