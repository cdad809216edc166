#pragma once
// The screen the presenters' tests draw, shared by the text, dump, terminal and PNG tests.

#include <cstdint>
#include <string_view>

#include "platform/text_screen.hpp"

namespace odflash {

inline void put_text(TextScreen& screen, int column, int row, std::string_view text) {
    screen.go_to(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row));
    for (const char c : text) {
        screen.put_char(static_cast<std::uint8_t>(c));
    }
}

// A small screen with each kind of thing the tool draws: a yellow-on-blue band, a white-on-
// magenta box with line drawing, light cyan on black, a full block.
inline TextScreen sample_screen() {
    TextScreen screen;
    screen.clear();
    screen.set_background(1);
    screen.set_foreground(14);
    put_text(screen, 1, 1, "Title     ");
    screen.set_background(5);
    screen.set_foreground(15);
    put_text(screen, 6, 7, "\xD5\xCD\xB8");
    screen.set_background(0);
    screen.set_foreground(11);
    put_text(screen, 51, 9, "\xDB");
    screen.set_foreground(15);
    screen.go_to(1, 13);
    return screen;
}

}  // namespace odflash
