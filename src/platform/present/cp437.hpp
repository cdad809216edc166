#pragma once
// Code page 437 glyphs as Unicode, for showing the screen's cells on a UTF-8 terminal or in a
// text file. Bytes 00h-1Fh and 7Fh are the VGA font's pictures (smileys, arrows, the house), not
// control characters, so a terminal shows them instead of acting on them.

#include <cstdint>
#include <string_view>

namespace odflash {

char16_t cp437_code_point(std::uint8_t glyph);

// The UTF-8 bytes of the glyph, one to three of them.
std::string_view cp437_to_utf8(std::uint8_t glyph);

}  // namespace odflash
