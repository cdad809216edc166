/*
 * Walks the cells row by row and copies them out, either as UTF-8 text or as raw glyph and
 * attribute bytes.
 */
#include "platform/present/screen_dump.hpp"

#include "platform/present/cp437.hpp"

namespace odflash {

std::string render_screen_text(const TextScreen& screen) {
    std::string text;
    // A glyph takes at most three bytes, so 25 * (80 * 3 + 1) = 6025 bytes hold any screen without
    // reallocation.
    text.reserve(SCREEN_ROWS * (SCREEN_COLUMNS * 3 + 1));
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
        for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
            text += cp437_to_utf8(screen.cell(column, row).glyph);
        }
        text += '\n';
    }
    return text;
}

std::array<std::uint8_t, SCREEN_DUMP_BYTES> dump_screen_cells(const TextScreen& screen) {
    std::array<std::uint8_t, SCREEN_DUMP_BYTES> dump{};
    std::size_t at = 0;
    for (const ScreenCell& cell : screen.cells()) {
        dump[at++] = cell.glyph;
        dump[at++] = cell.attribute;
    }
    return dump;
}

}  // namespace odflash
