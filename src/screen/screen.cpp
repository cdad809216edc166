/*
 * Turns styled texts and tables of screen lines into console calls on the machine. Single texts,
 * and table lines by way of draw, end in put_text, which places the cursor, sets the colours,
 * writes the bytes and resets the colours. Those colours live in the console, so an info text
 * shows on whatever background was left in force. The main screen has to come first, as it clears
 * whatever stands there.
 */
#include "screen/screen.hpp"

#include "platform/text_screen.hpp"

namespace odflash {

namespace {

constexpr std::uint8_t BLACK = 0;
constexpr std::uint8_t BLUE = 1;
constexpr std::uint8_t LIGHT_CYAN = 11;
constexpr std::uint8_t YELLOW = 14;
constexpr std::uint8_t WHITE = 15;
// Requested as bright colours; the console keeps the low three bits of a background, so these
// show as blue and magenta and never blink.
constexpr std::uint8_t MESSAGE_BACKGROUND = 9;
constexpr std::uint8_t BOX_BACKGROUND = 13;

}  // namespace

// Only views of the banner texts are kept, so their characters, like the machine, must outlive
// this object.
Screen::Screen(Machine& machine, const BannerTexts& banner_texts)
    : machine_(machine), banner_texts_(banner_texts) {}

void Screen::put_title_text(std::uint8_t column, std::uint8_t row, std::string_view text) {
    put_text(TextStyle::Title, column, row, text);
}

void Screen::put_info_text(std::uint8_t column, std::uint8_t row, std::string_view text) {
    put_text(TextStyle::Info, column, row, text);
}

void Screen::put_message_text(std::uint8_t column, std::uint8_t row, std::string_view text) {
    put_text(TextStyle::Message, column, row, text);
}

void Screen::put_box_text(std::uint8_t column, std::uint8_t row, std::string_view text) {
    put_text(TextStyle::Box, column, row, text);
}

void Screen::put_text(TextStyle style, std::uint8_t column, std::uint8_t row,
                      std::string_view text) {
    machine_.console_goto(column, row);
    switch (style) {
        case TextStyle::Title:
            machine_.console_set_bg(BLUE);
            machine_.console_set_fg(YELLOW);
            break;
        case TextStyle::Info:
            machine_.console_set_fg(LIGHT_CYAN);
            break;
        case TextStyle::Message:
            machine_.console_set_bg(MESSAGE_BACKGROUND);
            machine_.console_set_fg(WHITE);
            break;
        case TextStyle::Box:
            machine_.console_set_bg(BOX_BACKGROUND);
            machine_.console_set_fg(WHITE);
            break;
    }
    // Without a zero byte, find gives npos and substr keeps the whole text; an empty text writes
    // nothing but still moves the cursor.
    for (const char byte : text.substr(0, text.find('\0'))) {
        machine_.console_put_char(static_cast<std::uint8_t>(byte));
    }
    // Info set no background above, so it has none to undo.
    if (style != TextStyle::Info) {
        machine_.console_set_bg(BLACK);
    }
    machine_.console_set_fg(WHITE);
}

void Screen::draw(const ScreenLine& line) {
    put_text(line.style, line.column, line.row, line.text);
}

void Screen::draw_main_screen() {
    machine_.console_clear();
    machine_.console_set_cursor_shape(CURSOR_HIDDEN);
    // Table order matters: the power warning shares row 22 with the message box's blank middle,
    // which would wipe it if drawn later.
    for (const ScreenLine& line : MAIN_SCREEN_LINES) {
        draw(line);
    }
}

// A job text under 22 characters would leave the tail of the one it replaces on row 13.
void Screen::draw_banner(const ScreenLine& line, std::string_view job_text) {
    draw({line.row, line.column, line.style, line.row == BANNER_JOB_ROW ? job_text : line.text});
}

void Screen::show_wait_banner() {
    for (const ScreenLine& line : WAIT_BANNER_LINES) {
        draw_banner(line, banner_texts_.waiting);
    }
}

void Screen::show_fail_banner() {
    for (const ScreenLine& line : FAIL_BANNER_LINES) {
        draw_banner(line, banner_texts_.failed);
    }
}

// The notice matches the power warning's 67 characters and starting cell, so no letter of it
// remains.
void Screen::show_reboot_notice() {
    draw(REBOOT_NOTICE_LINE);
}

}  // namespace odflash
