#pragma once
// The screen's cells as files: 25 lines of UTF-8 text, and the 4000-byte dump of VGA text
// memory (glyph, attribute, row by row).

#include <array>
#include <cstdint>
#include <string>

#include "platform/text_screen.hpp"

namespace odflash {

inline constexpr std::size_t SCREEN_DUMP_BYTES = SCREEN_COLUMNS * SCREEN_ROWS * 2;

// Every row in full, 80 glyphs and a line feed; trailing blanks are kept so that a column
// in the file is a column on the screen.
std::string render_screen_text(const TextScreen& screen);

std::array<std::uint8_t, SCREEN_DUMP_BYTES> dump_screen_cells(const TextScreen& screen);

}  // namespace odflash
