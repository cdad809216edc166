#include "screen_picture/console_cells.hpp"

#include <gtest/gtest.h>

#include <string>

namespace odflash {
namespace {

struct Cell {
    std::uint8_t glyph;
    std::uint8_t attribute;
};

Cell cell_at(const ConsoleCells& cells, int column, int row) {  // 1-based, as the screen counts
    const auto at = static_cast<std::size_t>((row - 1) * 80 + (column - 1)) * 2;
    return {cells.dump()[at], cells.dump()[at + 1]};
}

// The boot disk's page draws each row padded to the full width in one of four styles, so the
// colour runs to the edge and the line feed after the 80th column must not leave a blank row.
TEST(ConsoleCells, StyledRowsOfTheFullWidthTakeOneRowEach) {
    struct Style {
        const char* escape;
        std::uint8_t attribute;  // as VGA text memory holds it
    };
    const Style styles[] = {
        {"\x1B[0;1;33;44m", 0x1E},  // yellow on blue
        {"\x1B[0;1;36;40m", 0x0B},  // light cyan on black
        {"\x1B[0;1;37;45m", 0x5F},  // white on magenta
        {"\x1B[0;31;42m", 0x24},    // red on green, not bright
        {"\x1B[0m", 0x07},
    };
    std::string output = "\x1B[0m\x1B[H\x1B[2J";
    for (const Style& style : styles) {
        output += style.escape + std::string(79, '-') + "|\x1B[0m\n";
    }
    ConsoleCells cells;
    cells.write(output);
    int row = 1;
    for (const Style& style : styles) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell_at(cells, 1, row).attribute, style.attribute);
        EXPECT_EQ(cell_at(cells, 80, row).glyph, '|');
        EXPECT_EQ(cell_at(cells, 80, row).attribute, style.attribute);
        ++row;
    }
    EXPECT_EQ(cell_at(cells, 1, row).glyph, ' ');
}

TEST(ConsoleCells, AGlyphPastTheLastColumnWrapsAndPastTheLastRowTheScreenScrolls) {
    ConsoleCells cells;
    std::string output = "first\n";
    for (int row = 2; row <= 25; ++row) output += "row " + std::to_string(row) + "\n";
    output += std::string(80, 'x') + "y";
    cells.write(output);
    EXPECT_EQ(cell_at(cells, 1, 1).glyph, 'r');  // "first" scrolled off, and one row more
    EXPECT_EQ(cell_at(cells, 5, 1).glyph, '3');
    EXPECT_EQ(cell_at(cells, 80, 24).glyph, 'x');
    EXPECT_EQ(cell_at(cells, 1, 25).glyph, 'y');
}

TEST(ConsoleCells, UnicodeTextBecomesTheCodePageGlyphs) {
    ConsoleCells cells;
    cells.write("\x1B[3;5H\u2500\u2588\u00C4\u263A\u4E00");  // placed at row 3, column 5
    EXPECT_EQ(cell_at(cells, 5, 3).glyph, 0xC4);
    EXPECT_EQ(cell_at(cells, 6, 3).glyph, 0xDB);
    EXPECT_EQ(cell_at(cells, 7, 3).glyph, 0x8E);
    EXPECT_EQ(cell_at(cells, 8, 3).glyph, '?');  // the font's smiley stands for no character
    EXPECT_EQ(cell_at(cells, 9, 3).glyph, '?');  // and the font has no such glyph
}

TEST(ConsoleCells, ClearingTakesTheColoursInForce) {
    ConsoleCells cells;
    cells.write("\x1B[44m\x1B[2J\x1B[0mab\r\x1B[41m\x1B[K");
    EXPECT_EQ(cell_at(cells, 40, 10).attribute, 0x17);
    EXPECT_EQ(cell_at(cells, 1, 1).glyph, ' ');
    EXPECT_EQ(cell_at(cells, 1, 1).attribute, 0x47);
    EXPECT_EQ(cell_at(cells, 80, 1).attribute, 0x47);
    EXPECT_EQ(cell_at(cells, 1, 2).attribute, 0x17);
}

}  // namespace
}  // namespace odflash
