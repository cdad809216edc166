#pragma once
// What a program's output leaves on an 80x25 colour text console, as the Linux console shows it:
// the colour escapes of ECMA-48 (SGR 0, 1, 22, 30-37, 39, 40-47, 49), cursor home and place,
// clearing the screen or the rest of a line, line feeds and carriage returns, and UTF-8 text
// whose glyphs are those of code page 437. The cells come out as the 4000-byte dump of VGA text
// memory, so the boot disk's page is pictured through the same PNG path as the tool's screen.

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/present/screen_dump.hpp"

namespace odflash {

class ConsoleCells {
  public:
    ConsoleCells();

    // The whole output at once: an escape or a character cut at the end is dropped.
    void write(std::string_view output);
    const std::array<std::uint8_t, SCREEN_DUMP_BYTES>& dump() const { return dump_; }

  private:
    void put_glyph(std::uint8_t glyph);
    void line_feed();
    void clear_cells(int first, int end);
    void control_sequence(char final_byte, std::string_view parameters);
    void select_graphic_rendition(std::string_view parameters);
    std::uint8_t attribute() const;

    std::array<std::uint8_t, SCREEN_DUMP_BYTES> dump_{};
    int column_ = 0;  // 0-based
    int row_ = 0;
    // The console writes the 80th column and waits: only the next glyph wraps, so a row padded
    // to the full width and then ended by a line feed takes one row, not two.
    bool wrap_pending_ = false;
    std::uint8_t foreground_ = 7;  // VGA colour numbers
    std::uint8_t background_ = 0;
    bool bright_ = false;
};

}  // namespace odflash
