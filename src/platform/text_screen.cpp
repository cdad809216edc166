#include "platform/text_screen.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace odflash {

namespace {

constexpr std::uint8_t CARRIAGE_RETURN = 0x0D;
constexpr std::uint8_t LINE_FEED = 0x0A;
constexpr std::uint8_t BACKSPACE = 0x08;
constexpr std::uint8_t BELL = 0x07;
constexpr std::uint8_t TAB = 0x09;
constexpr int TAB_STOP = 8;

std::size_t cell_index(int column, int row) {
    return static_cast<std::size_t>((row - 1) * SCREEN_COLUMNS + (column - 1));
}

}  // namespace

TextScreen::TextScreen() = default;

std::uint8_t TextScreen::attribute() const {
    return static_cast<std::uint8_t>((background_ << 4) | foreground_);
}

void TextScreen::clear() {
    cells_.fill(ScreenCell{' ', attribute()});
    cursor_column_ = 1;
    cursor_row_ = 1;
}

void TextScreen::go_to(std::uint8_t column, std::uint8_t row) {
    // Like the DOS console, a place off the screen leaves the cursor where it was.
    if (column < 1 || column > SCREEN_COLUMNS || row < 1 || row > SCREEN_ROWS) {
        return;
    }
    cursor_column_ = column;
    cursor_row_ = row;
}

void TextScreen::set_foreground(std::uint8_t colour) {
    foreground_ = colour & 0x0F;
}

// Bit 3 of a background would be blink (or bright background) in VGA text memory; the console
// keeps the eight dark colours only, so nothing on the screen ever blinks.
void TextScreen::set_background(std::uint8_t colour) {
    background_ = colour & 0x07;
}

void TextScreen::put_char(std::uint8_t glyph) {
    ScreenCell& target = cells_[cell_index(cursor_column_, cursor_row_)];
    target.glyph = glyph;
    target.attribute = attribute();
    advance();
}

void TextScreen::write_text(std::string_view text) {
    for (const char byte : text) {
        const auto glyph = static_cast<std::uint8_t>(byte);
        switch (glyph) {
            case CARRIAGE_RETURN:
                cursor_column_ = 1;
                break;
            case LINE_FEED:
                cursor_column_ = 1;
                next_row();
                break;
            case BACKSPACE:
                if (cursor_column_ > 1) {
                    --cursor_column_;
                }
                break;
            case BELL:
                break;
            case TAB:
                cursor_column_ = std::min(
                    SCREEN_COLUMNS, (cursor_column_ - 1) / TAB_STOP * TAB_STOP + TAB_STOP + 1);
                break;
            default:
                // Output through standard output writes the character only; the cell keeps the
                // colours a writer gave it earlier.
                cells_[cell_index(cursor_column_, cursor_row_)].glyph = glyph;
                advance();
                break;
        }
    }
}

void TextScreen::set_cursor_shape(std::uint8_t shape) {
    // 0 no cursor, 1 solid block, 2 normal underline; anything else is no shape.
    if (shape <= 2) {
        cursor_shape_ = shape;
    }
}

const ScreenCell& TextScreen::cell(int column, int row) const {
    if (column < 1 || column > SCREEN_COLUMNS || row < 1 || row > SCREEN_ROWS) {
        throw std::out_of_range("no such screen cell");
    }
    return cells_[cell_index(column, row)];
}

void TextScreen::advance() {
    if (cursor_column_ < SCREEN_COLUMNS) {
        ++cursor_column_;
        return;
    }
    cursor_column_ = 1;
    next_row();
}

void TextScreen::next_row() {
    if (cursor_row_ < SCREEN_ROWS) {
        ++cursor_row_;
        return;
    }
    // Past the bottom row the console scrolls up one row, and the new bottom row is blank in the
    // colours in force, as the video BIOS scrolls.
    std::copy(cells_.begin() + SCREEN_COLUMNS, cells_.end(), cells_.begin());
    std::fill(cells_.end() - SCREEN_COLUMNS, cells_.end(), ScreenCell{' ', attribute()});
}

}  // namespace odflash
