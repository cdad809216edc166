/*
 * Tests draw an ExpectedScreen by placing strings on a blank grid, then hand it to expect_cells,
 * which checks a TextScreen against it. expected_main_screen supplies the static layout, and the
 * banner functions draw over whatever the grid already holds. A later placement replaces the glyph
 * and attribute of the cells it covers and leaves the rest, so the order of calls decides the
 * result. Columns and rows count from 1.
 */
#pragma once
// The screen a test expects, drawn by the test's own hand from the layout's description, and a
// cell-by-cell comparison with the screen a run left.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_screen.hpp"

namespace odflash::test {

// Attributes as VGA text memory holds them: background in bits 4-6, foreground in bits 0-3.
constexpr std::uint8_t CLEARED = 0x07;  // grey on black, as the console starts
// Background 1 is blue and foreground 0xE is yellow; masking with 0x70 leaves 0x10, the background
// alone.
constexpr std::uint8_t YELLOW_ON_BLUE = 0x1E;
constexpr std::uint8_t CYAN_ON_BLACK = 0x0B;
constexpr std::uint8_t WHITE_ON_BLUE = 0x1F;
constexpr std::uint8_t WHITE_ON_MAGENTA = 0x5F;

// The count must not be negative: the cast would turn it into a huge size and std::string would
// throw.
inline std::string times(int count, char byte) {
    return std::string(static_cast<std::size_t>(count), byte);
}

inline std::string bytes_from_hex(std::string_view hex) {
    std::string bytes;
    // Each step of 3 covers two digits and one separator: "DB 20 " is 6 long, so the loop reads at
    // 0 and 3, stops at 6 and gives two bytes. The last separator may be missing, and empty input
    // gives an empty string.
    for (std::size_t at = 0; at + 1 < hex.size(); at += 3) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
    }
    return bytes;
}

// The screen a test expects, drawn by the test's own hand.
class ExpectedScreen {
  public:
    ExpectedScreen() { cells_.fill(ScreenCell{' ', CLEARED}); }

    void place(int column, int row, std::string_view text, std::uint8_t attribute) {
        // Cells lie row after row, so column 51 of row 9 is index 8 * 80 + 50 = 690. Nothing is
        // clipped: text that passes column 80 goes on in the next row, and the caller must keep it
        // inside the grid.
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
inline ExpectedScreen expected_main_screen() {
    ExpectedScreen expected;
    expected.place(1, 1, "           E-IDE/ATAPI KV DVD-ROM Drive FLASH Program, Revision 1.04            ",
                   YELLOW_ON_BLUE);
    expected.place(1, 3, " " + times(78, '\xC4') + " ", YELLOW_ON_BLUE);
    expected.place(18, 5, "<<< MAX 12X SPEED TRAY TYPE KV DVD-ROM DRIVE >>>", CYAN_ON_BLACK);
    const std::string rule17 = times(17, '\xCD');
    const std::string rule19 = times(19, '\xCD');
    const std::string blank19 = times(19, ' ');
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
    // The ten strings fill rows 7 to 16. Each is 1 + 17 + 1 + 19 + 1 = 39 bytes wide, columns 6 to
    // 44; the size check catches a miscounted literal here, before it shows up as a row of shifted
    // cells.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(box[i].size(), 39u);
        expected.place(6, 7 + i, box[i], WHITE_ON_MAGENTA);
    }
    // 1 + 35 + 9 + 34 + 1 = 80 bytes, so the border spans the full width.
    expected.place(1, 21, "\xC9" + times(35, '\xCD') + " Message " + times(34, '\xCD') + "\xBB", WHITE_ON_BLUE);
    expected.place(1, 22, "\xBA" + times(78, ' ') + "\xBA", WHITE_ON_BLUE);
    expected.place(1, 23, "\xC8" + times(78, '\xCD') + "\xBC", WHITE_ON_BLUE);
    // Must follow the row 22 frame above, whose 78 blanks would otherwise wipe this text out.
    expected.place(7, 22, "Please, Do Not Turn Off The Power During The Program is Executing !", WHITE_ON_BLUE);
    return expected;
}
// clang-format on

// clang-format off
inline void place_wait_banner(ExpectedScreen& expected,
                       std::string_view job_text = "...Now, Downloading...") {
    // Each glyph row holds 21 bytes, columns 51 to 71. Rows 7, 15 and 16 are not touched here and
    // keep what was drawn before.
    expected.place(51, 9, bytes_from_hex("DB 20 20 20 DB 20 20 DC DF DC 20 20 DF DB DF 20 DF DF DB DF DF "), CYAN_ON_BLACK);
    expected.place(51, 10, bytes_from_hex("DB 20 DC 20 DB 20 DB 20 20 20 DB 20 20 DB 20 20 20 20 DB 20 20 "), CYAN_ON_BLACK);
    expected.place(51, 11, bytes_from_hex("DB DF 20 DF DB 20 DB DF DF DF DB 20 DC DB DC 20 20 20 DB 20 20 "), CYAN_ON_BLACK);
    expected.place(51, 13, job_text, CYAN_ON_BLACK);
}
// clang-format on

// clang-format off
inline void place_fail_banner(ExpectedScreen& expected,
                       std::string_view job_text = "....Fail to Update....") {
    // Blanks exactly the 20 columns that place_progress_pieces fills in row 7. The cells become
    // cyan blanks rather than CLEARED ones, a difference that Compare::Exact sees.
    expected.place(51, 7, times(20, ' '), CYAN_ON_BLACK);
    expected.place(51, 9, bytes_from_hex("20 20 20 DB DB DC 20 20 DB DB 20 DB DB DF DF DF DF DF 20 20 20 "), CYAN_ON_BLACK);
    expected.place(51, 10, bytes_from_hex("20 20 20 DB DB 20 DB 20 DB DB 20 DB DB 20 20 DC DC DC 20 20 "), CYAN_ON_BLACK);
    expected.place(51, 11, bytes_from_hex("20 20 20 DB DB 20 20 DF DB DB 20 DB DB DC DC DC DB DB 20 20 "), CYAN_ON_BLACK);
    expected.place(51, 13, job_text, CYAN_ON_BLACK);
    // Rows 15 and 16 are wiped the same way, over the 18 columns their progress texts take.
    expected.place(51, 15, times(18, ' '), CYAN_ON_BLACK);
    expected.place(51, 16, times(18, ' '), CYAN_ON_BLACK);
}
// clang-format on

// clang-format off
// The whole progress banner, as a job that is done leaves it.
inline void place_progress_pieces(ExpectedScreen& expected) {
    expected.place(51, 7, "   O D F L A S H    ", CYAN_ON_BLACK);
    expected.place(51, 9, bytes_from_hex("20 20 DC DF DF DF DF DF DC 20 20 20 DB DF DF DF DF DF DC 20 20 "), CYAN_ON_BLACK);
    // This row and the next hold 19 bytes against 21 in row 9, so columns 70 and 71 keep their
    // earlier glyph and attribute.
    expected.place(51, 10, bytes_from_hex("20 20 DB 20 20 20 20 20 DB 20 20 20 DB 20 20 20 20 20 DB "), CYAN_ON_BLACK);
    expected.place(51, 11, bytes_from_hex("20 20 DF DC DC DC DC DC DF 20 20 20 DB DC DC DC DC DC DF "), CYAN_ON_BLACK);
    expected.place(51, 13, "   odflash  firmware  ", CYAN_ON_BLACK);
    expected.place(51, 15, "  Optical  Drive  ", CYAN_ON_BLACK);
    expected.place(51, 16, "  Firmware  Desk  ", CYAN_ON_BLACK);
}
// clang-format on

enum class Compare {
    Exact,    // glyph and attribute
    Visible,  // as the eye sees it: a blank shows only its background
};

// Compares every cell in the rectangle and names the first few that differ.
inline void expect_cells(const TextScreen& actual, const ExpectedScreen& expected,
                         int first_row = 1, int last_row = SCREEN_ROWS, int first_column = 1,
                         int last_column = SCREEN_COLUMNS, Compare compare = Compare::Exact) {
    const auto same = [compare](const ScreenCell& got, const ScreenCell& want) {
        // Foreground bits of a blank cannot be seen, so 0x07 and 0x0B match here, while 0x1E and
        // 0x0B differ in background. If only one side is a blank, the full comparison below
        // applies.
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
            // The counter moves only on a mismatch, because && skips it for equal cells. Ten
            // failures are reported at most, so one shifted row does not flood the log. Bounds are
            // inclusive, and an empty range passes.
            if (!same(got, want) && reported++ < 10) {
                // Column and row are printed before std::hex and stay decimal; the int casts print
                // glyphs as numbers, not characters.
                ADD_FAILURE() << "column " << column << " row " << row << ": glyph " << std::hex
                              << int(got.glyph) << " attribute " << int(got.attribute)
                              << ", expected glyph " << int(want.glyph) << " attribute "
                              << int(want.attribute);
            }
        }
    }
}

}  // namespace odflash::test
