/*
 * Pins down how TextScreen, an 80 by 25 grid of glyph and attribute cells with 1-based positions,
 * reacts to each call. Each test builds its own screen, moves the cursor, writes, then reads back
 * cells and cursor, so no state passes between tests. Two ways of writing are compared: put_char
 * stores the colours in force along with the glyph, while write_text leaves each cell's colours
 * alone and acts on control characters. Both wrap after column 80 and scroll at the bottom. The
 * remaining tests cover colour masking and values out of range.
 */
#include "platform/text_screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace odflash {
namespace {

// Reads raw glyph bytes without converting them to UTF-8. The whole span must lie on the screen,
// because cell throws for a column past 80.
std::string row_text(const TextScreen& screen, int row, int first_column, int count) {
    std::string text;
    for (int column = first_column; column < first_column + count; ++column) {
        text += static_cast<char>(screen.cell(column, row).glyph);
    }
    return text;
}

// Starts at the current cursor, so callers place it with go_to first. The cast keeps bytes from
// 0x80 up positive where char is signed.
void put_text(TextScreen& screen, std::string_view text) {
    for (const char c : text) {
        screen.put_char(static_cast<std::uint8_t>(c));
    }
}

TEST(TextScreenTest, StartsBlankGreyOnBlackWithNormalCursorAtHome) {
    const TextScreen screen;
    // An attribute holds the background in the high half and the foreground in the low half, so
    // 0x07 is grey 7 on black 0. ASSERT stops at the first wrong cell instead of reporting up to
    // 2000 of them.
    for (const ScreenCell& cell : screen.cells()) {
        ASSERT_EQ(cell, (ScreenCell{' ', 0x07}));
    }
    EXPECT_EQ(screen.cursor_column(), 1);
    EXPECT_EQ(screen.cursor_row(), 1);
    EXPECT_EQ(screen.cursor_shape(), CURSOR_NORMAL);
}

TEST(TextScreenTest, ClearBlanksEveryCellInTheColoursInForceAndHomesTheCursor) {
    TextScreen screen;
    // Text and a cursor away from home give clear something to undo; on a fresh screen, leftover
    // glyphs or an unmoved cursor would go unnoticed.
    screen.go_to(40, 12);
    put_text(screen, "xyz");
    screen.set_foreground(15);
    screen.set_background(1);
    screen.go_to(70, 20);
    screen.clear();
    for (const ScreenCell& cell : screen.cells()) {
        ASSERT_EQ(cell, (ScreenCell{' ', 0x1F}));
    }
    EXPECT_EQ(screen.cursor_column(), 1);
    EXPECT_EQ(screen.cursor_row(), 1);
}

TEST(TextScreenTest, PutCharWritesGlyphAndColoursAndAdvances) {
    TextScreen screen;
    screen.set_foreground(14);
    screen.set_background(1);
    screen.go_to(10, 3);
    screen.put_char(0xC4);
    // Background 1 and foreground 14 combine as 1 * 16 + 14 = 0x1E.
    EXPECT_EQ(screen.cell(10, 3), (ScreenCell{0xC4, 0x1E}));
    EXPECT_EQ(screen.cursor_column(), 11);
    EXPECT_EQ(screen.cursor_row(), 3);
}

TEST(TextScreenTest, PutCharWrapsFromColumn80ToColumn1OfTheNextRow) {
    TextScreen screen;
    screen.go_to(80, 1);
    put_text(screen, "AB");
    EXPECT_EQ(screen.cell(80, 1).glyph, 'A');
    EXPECT_EQ(screen.cell(1, 2).glyph, 'B');
    EXPECT_EQ(screen.cursor_column(), 2);
    EXPECT_EQ(screen.cursor_row(), 2);
}

// Row 2 is marked so the scroll shows as "second" arriving in row 1. X and Y fill columns 79 and
// 80 of row 25, move up to row 24 with the scroll, and Z lands at the start of the fresh bottom
// row. Background 5 with the default foreground 7 gives 0x57.
TEST(TextScreenTest, PutCharPastTheLastCellScrollsUpOneRow) {
    TextScreen screen;
    screen.go_to(1, 2);
    put_text(screen, "second");
    screen.set_background(5);
    screen.go_to(79, 25);
    put_text(screen, "XYZ");
    EXPECT_EQ(row_text(screen, 1, 1, 6), "second");
    EXPECT_EQ(row_text(screen, 24, 79, 2), "XY");
    EXPECT_EQ(screen.cell(1, 25), (ScreenCell{'Z', 0x57}));
    EXPECT_EQ(screen.cell(2, 25), (ScreenCell{' ', 0x57}));  // the new row in the colours in force
    EXPECT_EQ(screen.cursor_column(), 2);
    EXPECT_EQ(screen.cursor_row(), 25);
}

TEST(TextScreenTest, BackgroundKeepsOnlyTheLowThreeBitsForegroundTheLowFour) {
    struct Case {
        std::uint8_t requested_background;
        std::uint8_t requested_foreground;
        std::uint8_t attribute;
    };
    // The expected attribute is (background & 7) * 16 + (foreground & 15). For the last case 0x8F
    // & 7 is 7 and 0x1B & 15 is 0x0B, giving 0x7B.
    const Case cases[] = {
        {9, 15, 0x1F},       // message box: blue, not bright blue
        {13, 15, 0x5F},      // information box: magenta, not bright magenta
        {1, 14, 0x1E},       // title style
        {8, 7, 0x07},        // bright black is black
        {0x8F, 0x1B, 0x7B},  // no blink bit, no stray foreground bits
    };
    for (const Case& c : cases) {
        TextScreen screen;
        screen.set_background(c.requested_background);
        screen.set_foreground(c.requested_foreground);
        screen.put_char('x');
        EXPECT_EQ(screen.cell(1, 1).attribute, c.attribute)
            << "background " << int(c.requested_background) << " foreground "
            << int(c.requested_foreground);
        // Bit 7 would mean blinking in a VGA text attribute, so it has to stay clear whatever
        // background is asked for.
        EXPECT_EQ(screen.cell(1, 1).attribute & 0x80, 0);
    }
}

TEST(TextScreenTest, WriteTextKeepsTheColoursOfTheCellsItOverwrites) {
    TextScreen screen;
    screen.set_background(1);
    screen.set_foreground(15);
    screen.go_to(5, 22);
    put_text(screen, "..........");
    // These colours would give 0x07 if write_text applied them. The cells at columns 7 and 8 keep
    // 0x1F from the dots instead, and the dots on either side show that nothing else was touched.
    screen.set_background(0);
    screen.set_foreground(7);
    screen.go_to(7, 22);
    screen.write_text("ab");
    EXPECT_EQ(screen.cell(6, 22), (ScreenCell{'.', 0x1F}));
    EXPECT_EQ(screen.cell(7, 22), (ScreenCell{'a', 0x1F}));
    EXPECT_EQ(screen.cell(8, 22), (ScreenCell{'b', 0x1F}));
    EXPECT_EQ(screen.cell(9, 22), (ScreenCell{'.', 0x1F}));
}

TEST(TextScreenTest, WriteTextControlCharacters) {
    struct Case {
        const char* what;
        int column;
        int row;
        std::string_view text;
        int cursor_column;
        int cursor_row;
        int check_row;
        std::string_view row_start;  // the first columns of check_row afterwards
    };
    // In the first case "abc" fills columns 5 to 7, the return goes to column 1 and X leaves the
    // cursor at 2. For "abc\b\bX" the cursor goes from 4 back to 2, so X replaces b; stepping back
    // erases nothing by itself. The tab from column 3 jumps to column 9, where T is written,
    // leaving the cursor at 10.
    const Case cases[] = {
        {"carriage return goes to column 1", 5, 3, "abc\rX", 2, 3, 3, "X   abc"},
        {"line feed goes to column 1 of the next row", 5, 3, "ab\ncd", 3, 4, 4, "cd"},
        {"backspace steps one column left", 1, 3, "abc\b\bX", 3, 3, 3, "aXc"},
        {"backspace stops at column 1", 1, 3, "a\b\b\bX", 2, 3, 3, "X"},
        {"leading line feeds leave rows empty", 1, 1, "\nUsage\n\n", 1, 4, 2, "Usage"},
        {"tab goes to the next stop of eight", 3, 5, "\tT", 10, 5, 5, "        T"},
        {"bell shows nothing", 1, 6, "a\ab", 3, 6, 6, "ab"},
    };
    for (const Case& c : cases) {
        TextScreen screen;
        screen.go_to(static_cast<std::uint8_t>(c.column), static_cast<std::uint8_t>(c.row));
        screen.write_text(c.text);
        EXPECT_EQ(screen.cursor_column(), c.cursor_column) << c.what;
        EXPECT_EQ(screen.cursor_row(), c.cursor_row) << c.what;
        // Compares as many columns as row_start has, so anything further right in the row is not
        // checked.
        EXPECT_EQ(row_text(screen, c.check_row, 1, static_cast<int>(c.row_start.size())),
                  c.row_start)
            << c.what;
    }
}

TEST(TextScreenTest, PercentageOverwritesTheThreeCellsBeforeTheCursor) {
    TextScreen screen;
    screen.go_to(36, 19);
    screen.write_text("Updating : 00%");
    screen.go_to(50, 19);
    // The 14 characters written from column 36 end at column 49, so three backspaces from 50 reach
    // 47, the first digit. "100%" then covers "00%" and one cell more, and the trailing blanks
    // wipe up to column 55.
    screen.write_text("\b\b\b100%     ");
    EXPECT_EQ(row_text(screen, 19, 36, 20), "Updating : 100%     ");
}

TEST(TextScreenTest, WriteTextRunsPastColumn80OntoTheNextRowAndScrollsAtTheBottom) {
    TextScreen screen;
    screen.go_to(78, 10);
    // Three characters fit in columns 78 to 80; "45" continues at column 1 of row 11.
    screen.write_text("12345");
    EXPECT_EQ(row_text(screen, 10, 78, 3), "123");
    EXPECT_EQ(row_text(screen, 11, 1, 2), "45");

    screen.go_to(1, 1);
    screen.write_text("top");
    screen.go_to(1, 25);
    // The line feed on row 25 has no row below to go to, so the screen moves up: "bottom" is read
    // from row 24 and the cursor stays on row 25.
    screen.write_text("bottom\n");
    EXPECT_EQ(row_text(screen, 24, 1, 6), "bottom");
    EXPECT_EQ(row_text(screen, 25, 1, 6), "      ");
    EXPECT_EQ(row_text(screen, 1, 1, 3), "   ");  // row 1 scrolled away
    EXPECT_EQ(screen.cursor_row(), 25);
}

TEST(TextScreenTest, GoToOffTheScreenLeavesTheCursor) {
    TextScreen screen;
    screen.go_to(12, 7);
    // One bad coordinate is enough to have the call ignored: columns run from 1 to 80 and rows
    // from 1 to 25. All the places are tried on one screen, so a cursor moved by an earlier one
    // would also fail the later checks.
    const std::uint8_t places[][2] = {{0, 7}, {81, 7}, {12, 0}, {12, 26}, {255, 255}};
    for (const auto& place : places) {
        screen.go_to(place[0], place[1]);
        EXPECT_EQ(screen.cursor_column(), 12);
        EXPECT_EQ(screen.cursor_row(), 7);
    }
    // The far corner is still a valid place, which fixes the upper limits as inclusive.
    screen.go_to(80, 25);
    EXPECT_EQ(screen.cursor_column(), 80);
    EXPECT_EQ(screen.cursor_row(), 25);
}

TEST(TextScreenTest, CursorShapes) {
    TextScreen screen;
    // Hidden comes first because a new screen already has the normal shape. It also means a
    // fallback to normal on the unknown value 7 would be noticed.
    screen.set_cursor_shape(CURSOR_HIDDEN);
    EXPECT_EQ(screen.cursor_shape(), CURSOR_HIDDEN);
    screen.set_cursor_shape(7);  // no such shape: unchanged
    EXPECT_EQ(screen.cursor_shape(), CURSOR_HIDDEN);
    screen.set_cursor_shape(CURSOR_NORMAL);
    EXPECT_EQ(screen.cursor_shape(), CURSOR_NORMAL);
}

// Reading outside the grid is an error, unlike go_to, which ignores such a position. Columns 0 and
// 81 and row 26 lie just beyond the edges, while column 80, row 25 is the last readable cell.
TEST(TextScreenTest, CellOffTheScreenThrows) {
    const TextScreen screen;
    EXPECT_THROW(screen.cell(0, 1), std::out_of_range);
    EXPECT_THROW(screen.cell(81, 1), std::out_of_range);
    EXPECT_THROW(screen.cell(1, 26), std::out_of_range);
    EXPECT_NO_THROW(screen.cell(80, 25));
}

}  // namespace
}  // namespace odflash
