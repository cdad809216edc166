#pragma once
// A screenshot of the screen as the VGA shows it in text mode 3: 720x400 pixels, the 9x16 font.

#include <string>

#include "platform/text_screen.hpp"

namespace odflash {

// False when the image could not be made or written.
bool write_screen_png(const TextScreen& screen, const std::string& path);

}  // namespace odflash
