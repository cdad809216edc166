#pragma once
// The console as VGA text memory: 80x25 cells of glyph and attribute, the cursor, the colours in
// force and the cursor shape. Both back ends keep their console here; presenters and tests read
// the cells.

#include <array>
#include <cstdint>
#include <string_view>

namespace odflash {

inline constexpr int SCREEN_COLUMNS = 80;
inline constexpr int SCREEN_ROWS = 25;

// The cursor shapes the tool sets, numbered as the DOS console library numbers them.
inline constexpr std::uint8_t CURSOR_HIDDEN = 0;
inline constexpr std::uint8_t CURSOR_NORMAL = 2;

struct ScreenCell {
    std::uint8_t glyph = ' ';
    std::uint8_t attribute = 0x07;  // background in bits 4-6, foreground in bits 0-3

    friend bool operator==(const ScreenCell&, const ScreenCell&) = default;
};

class TextScreen {
  public:
    TextScreen();

    // Blanks in the colours in force, cursor home.
    void clear();
    // 1-based, as the tool counts; a place off the screen leaves the cursor where it was.
    void go_to(std::uint8_t column, std::uint8_t row);
    void set_foreground(std::uint8_t colour);  // 0-15
    void set_background(std::uint8_t colour);  // only the low three bits count
    // Glyph and colours into the cell under the cursor; the cursor advances, from column 80 to
    // column 1 of the next row, and past the last cell the screen scrolls up one row.
    void put_char(std::uint8_t glyph);
    // Characters only, keeping each cell's colours; CR to column 1, BS one column left (not past
    // column 1), LF to column 1 of the next row, TAB to the next stop of eight, BEL is silent.
    void write_text(std::string_view text);
    void set_cursor_shape(std::uint8_t shape);  // CURSOR_HIDDEN or CURSOR_NORMAL (underline)

    // 1-based accessors; a cell off the screen throws std::out_of_range.
    const ScreenCell& cell(int column, int row) const;
    int cursor_column() const { return cursor_column_; }
    int cursor_row() const { return cursor_row_; }
    std::uint8_t cursor_shape() const { return cursor_shape_; }
    std::uint8_t foreground() const { return foreground_; }
    std::uint8_t background() const { return background_; }
    // The attribute byte put_char writes now.
    std::uint8_t attribute() const;

    // Row-major cells, 0-based.
    const std::array<ScreenCell, SCREEN_COLUMNS * SCREEN_ROWS>& cells() const { return cells_; }

  private:
    void advance();
    void next_row();

    std::array<ScreenCell, SCREEN_COLUMNS * SCREEN_ROWS> cells_{};
    int cursor_column_ = 1;
    int cursor_row_ = 1;
    std::uint8_t foreground_ = 7;
    std::uint8_t background_ = 0;
    std::uint8_t cursor_shape_ = CURSOR_NORMAL;
};

}  // namespace odflash
