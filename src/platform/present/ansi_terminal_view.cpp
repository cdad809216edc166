/*
 * Turns the screen's cells into one string of escape sequences and UTF-8 and writes it to a file
 * descriptor. paint, flush and finish all send frames through write_frame, which drops a frame
 * equal to the last one sent. paint is throttled and sets pending_ when it leaves a state out;
 * flush sends that state later. started_ records that the terminal has been touched and finished_
 * that the final screen is out, and together they decide whether the destructor has anything to
 * put back.
 */
#include "platform/present/ansi_terminal_view.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/present/cp437.hpp"
#include "platform/present/screen_dump.hpp"

namespace odflash {

namespace {

// VGA colour bits are blue 1, green 2, red 4; ANSI numbers them red 1, green 2, blue 4.
constexpr std::array<int, 8> VGA_TO_ANSI{0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
    int red;
    int green;
    int blue;
};

// Indexed by the attribute's colour number. Backgrounds have three bits and so reach only the
// first eight entries.
constexpr std::array<Rgb, 16> VGA_PALETTE{{
    {0x00, 0x00, 0x00},  // black
    {0x00, 0x00, 0xAA},  // blue
    {0x00, 0xAA, 0x00},  // green
    {0x00, 0xAA, 0xAA},  // cyan
    {0xAA, 0x00, 0x00},  // red
    {0xAA, 0x00, 0xAA},  // magenta
    {0xAA, 0x55, 0x00},  // brown
    {0xAA, 0xAA, 0xAA},  // light grey
    {0x55, 0x55, 0x55},  // dark grey
    {0x55, 0x55, 0xFF},  // light blue
    {0x55, 0xFF, 0x55},  // light green
    {0x55, 0xFF, 0xFF},  // light cyan
    {0xFF, 0x55, 0x55},  // light red
    {0xFF, 0x55, 0xFF},  // light magenta
    {0xFF, 0xFF, 0x55},  // yellow
    {0xFF, 0xFF, 0xFF},  // white
}};

// Each sequence begins with 0, a full reset, so it never depends on the attribute before it.
// Example for the 16-colour branch: attribute 1Eh has foreground 14 and background 1, which gives
// 90 + VGA_TO_ANSI[6] = 93 and 40 + VGA_TO_ANSI[1] = 44, yellow on blue.
std::string sgr_for(std::uint8_t attribute, TerminalColours colours) {
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;  // bit 7 never blinks here
    char text[64];
    if (colours == TerminalColours::TrueColour) {
        const Rgb& fg = VGA_PALETTE[static_cast<std::size_t>(foreground)];
        const Rgb& bg = VGA_PALETTE[static_cast<std::size_t>(background)];
        std::snprintf(text, sizeof text, "\x1b[0;38;2;%d;%d;%d;48;2;%d;%d;%dm", fg.red, fg.green,
                      fg.blue, bg.red, bg.green, bg.blue);
    } else {
        // Bright foregrounds as 90-97, real bright colours; "1;3x" is bold in many terminals.
        const int fg_code =
            (foreground < 8 ? 30 : 90) + VGA_TO_ANSI[static_cast<std::size_t>(foreground & 7)];
        const int bg_code = 40 + VGA_TO_ANSI[static_cast<std::size_t>(background)];
        std::snprintf(text, sizeof text, "\x1b[0;%d;%dm", fg_code, bg_code);
    }
    return text;
}

// Both numbers count from 1, as the terminal's own cursor addressing does, so the screen's rows
// and columns go in unchanged.
std::string cursor_to(int row, int column) {
    char text[24];
    std::snprintf(text, sizeof text, "\x1b[%d;%dH", row, column);
    return text;
}

}  // namespace

// The comparison is exact and case-sensitive; an unset variable or any other text falls back to
// the 16 colours.
TerminalColours terminal_colours_from_environment() {
    const char* colour_term = std::getenv("COLORTERM");
    if (colour_term != nullptr &&
        (std::strcmp(colour_term, "truecolor") == 0 || std::strcmp(colour_term, "24bit") == 0)) {
        return TerminalColours::TrueColour;
    }
    return TerminalColours::Palette16;
}

std::string compose_ansi_frame(const TextScreen& screen, TerminalColours colours) {
    std::string frame = "\x1b[?25l\x1b[?7l";
    bool have_attribute = false;
    std::uint8_t attribute = 0;
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
        frame += cursor_to(row, 1);
        for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
            const ScreenCell& cell = screen.cell(column, row);
            // Bit 7 is dropped before the comparison, so neighbours that differ only in it share
            // one SGR.
            const auto shown = static_cast<std::uint8_t>(cell.attribute & 0x7F);
            // have_attribute forces an SGR for the first cell. Without it a first cell of
            // attribute 0 would match the initial value and be drawn in whatever colours the
            // terminal had.
            if (!have_attribute || shown != attribute) {
                frame += sgr_for(shown, colours);
                attribute = shown;
                have_attribute = true;
            }
            frame += cp437_to_utf8(cell.glyph);
        }
    }
    frame += "\x1b[0m\x1b[?7h";
    frame += cursor_to(screen.cursor_row(), screen.cursor_column());
    if (screen.cursor_shape() != CURSOR_HIDDEN) {
        frame += "\x1b[?25h";
    }
    return frame;
}

// A width of 0 means the terminal does not know its size, so no note is given. One dimension too
// small is enough for a note: 80x24 gets one, 132x50 does not.
std::string terminal_size_note(int fd) {
    winsize size{};
    if (::isatty(fd) == 0 || ::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return {};
    }
    if (size.ws_col >= SCREEN_COLUMNS && size.ws_row >= SCREEN_ROWS) {
        return {};
    }
    char text[128];
    std::snprintf(text, sizeof text,
                  "note: this terminal is %ux%u; the tool's screen is 80x25 and was cut off\n",
                  static_cast<unsigned>(size.ws_col), static_cast<unsigned>(size.ws_row));
    return text;
}

AnsiTerminalView::AnsiTerminalView(int fd) : AnsiTerminalView(fd, TerminalViewOptions{}) {}

// Decided once, here: isatty is asked only for Detect, and Frames or PlainText hold whatever the
// descriptor is.
AnsiTerminalView::AnsiTerminalView(int fd, TerminalViewOptions options)
    : fd_(fd),
      options_(options),
      frames_(options.output == TerminalOutput::Frames ||
              (options.output == TerminalOutput::Detect && ::isatty(fd) != 0)) {}

// Covers a view destroyed before finish. If no frame went out, the terminal was never changed and
// nothing is written.
AnsiTerminalView::~AnsiTerminalView() {
    if (frames_ && started_ && !finished_) {
        write_all(TERMINAL_RESTORE_SEQUENCE);
    }
}

void AnsiTerminalView::paint(const TextScreen& screen) {
    if (!frames_ || finished_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The first paint is never held back. With the 40 ms default, paints at 0, 10 and 50 ms send
    // the first, mark the second pending and send the third.
    if (started_ && now - last_paint_ < options_.repaint_interval) {
        pending_ = true;
        return;
    }
    write_frame(screen);
    last_paint_ = now;
}

// Ignores the repaint interval, but restarts it, so a paint right after a flush is throttled
// again.
void AnsiTerminalView::flush(const TextScreen& screen) {
    if (frames_ && !finished_ && pending_) {
        write_frame(screen);
        last_paint_ = std::chrono::steady_clock::now();
    }
}

void AnsiTerminalView::finish(const TextScreen& screen) {
    if (finished_) {
        return;
    }
    // Set before anything is written, so a second finish returns at once and the destructor adds
    // no restore sequence.
    finished_ = true;
    // Plain-text output is written only here; paint and flush do nothing in that mode.
    if (!frames_) {
        write_all(render_screen_text(screen));
        return;
    }
    write_frame(screen);
    // The prompt goes on the line after the cursor's row, at its start.
    std::string tail = "\x1b[0m\x1b[?7h";
    // The line feed below moves down from this row. When the row is the terminal's last one, it
    // scrolls the screen up by a line to make room for the prompt.
    tail += cursor_to(screen.cursor_row(), 1);
    tail += "\r\n\x1b[?25h";
    tail += terminal_size_note(fd_);
    write_all(tail);
}

void AnsiTerminalView::write_frame(const TextScreen& screen) {
    // Cleared even when the frame turns out to be unchanged, since the terminal then already shows
    // the current state.
    pending_ = false;
    std::string frame = compose_ansi_frame(screen, options_.colours);
    if (started_ && frame == last_frame_) {
        return;
    }
    if (!started_) {
        // Start from a clean terminal, as cls would; the frames then overwrite in place.
        write_all("\x1b[H\x1b[2J");
        started_ = true;
    }
    write_all(frame);
    // Moved only after the write, because the move empties frame.
    last_frame_ = std::move(frame);
}

// write may take only part of the bytes, so the loop goes on with the rest: if 3000 of 5000 went
// out, the next call offers the last 2000. A call interrupted by a signal is repeated.
void AnsiTerminalView::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // a closed or broken terminal: the tool's run must not depend on it
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace odflash
