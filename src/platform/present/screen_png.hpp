#pragma once
// A screenshot of the screen as the VGA shows it in text mode 3: 720x400 pixels, the 9x16 font.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/present/screen_dump.hpp"
#include "platform/text_screen.hpp"

namespace odflash {

// The PNG file's bytes, for a writer that keeps the rules of outputs; nothing when the image
// could not be made.
std::optional<std::vector<std::uint8_t>> render_screen_png(const TextScreen& screen);
std::optional<std::vector<std::uint8_t>> render_cell_dump_png(
    std::array<std::uint8_t, SCREEN_DUMP_BYTES> dump);
// False when the image could not be made or written.
bool write_screen_png(const TextScreen& screen, const std::string& path);
// The same from the 4000-byte cell dump, for screens drawn by something other than the tool.
bool write_cell_dump_png(std::array<std::uint8_t, SCREEN_DUMP_BYTES> dump, const std::string& path);

}  // namespace odflash
