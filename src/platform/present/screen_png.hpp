#pragma once
// A screenshot of the screen as the VGA shows it in text mode 3: 720x400 pixels, the 9x16 font.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/text_screen.hpp"

namespace odflash {

// The PNG file's bytes; nothing when the image could not be made.
std::optional<std::vector<std::uint8_t>> render_screen_png(const TextScreen& screen);
// False when the image could not be made or written.
bool write_screen_png(const TextScreen& screen, const std::string& path);

}  // namespace odflash
