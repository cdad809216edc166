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

struct ScreenCell {
    std::uint8_t glyph = ' ';
    std::uint8_t attribute = 0x07;  // background in bits 4-6, foreground in bits 0-3
};

class TextScreen {
public:
    TextScreen();

    void clear();                                     // blanks in the colours in force, cursor home
    void go_to(std::uint8_t column, std::uint8_t row);  // 1-based, as the tool counts
    void set_foreground(std::uint8_t colour);         // 0-15
    void set_background(std::uint8_t colour);         // only the low three bits count
    void put_char(std::uint8_t glyph);                // glyph and colours, cursor advances and wraps
    void write_text(std::string_view text);           // CR, BS, LF; keeps cell colours
    void set_cursor_shape(std::uint8_t shape);        // 0 hidden, 2 normal underline

    // 1-based accessors.
    const ScreenCell& cell(int column, int row) const;
    int cursor_column() const { return cursor_column_; }
    int cursor_row() const { return cursor_row_; }
    std::uint8_t cursor_shape() const { return cursor_shape_; }
    std::uint8_t foreground() const { return foreground_; }
    std::uint8_t background() const { return background_; }

    // Row-major cells, 0-based.
    const std::array<ScreenCell, SCREEN_COLUMNS * SCREEN_ROWS>& cells() const { return cells_; }

private:
    std::array<ScreenCell, SCREEN_COLUMNS * SCREEN_ROWS> cells_{};
    int cursor_column_ = 1;
    int cursor_row_ = 1;
    std::uint8_t foreground_ = 7;
    std::uint8_t background_ = 0;
    std::uint8_t cursor_shape_ = 2;
};

}  // namespace odflash
