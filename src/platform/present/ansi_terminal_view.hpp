#pragma once
// Shows the screen in place on an ANSI terminal: the 80x25 cells from the top-left corner in the
// 16 text colours, glyphs as UTF-8, no alternate screen, so that the last screen stays above the
// shell's prompt as it does on DOS. When the output is no terminal, the final screen is written
// once as 25 lines of plain text instead.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_screen.hpp"

namespace odflash {

enum class TerminalColours : std::uint8_t {
    Palette16,   // SGR 30-37/90-97 and 40-47: the terminal's own idea of the 16 colours
    TrueColour,  // SGR 38;2 and 48;2 with the VGA's RGB values (brown is AA5500)
};

enum class TerminalOutput : std::uint8_t {
    Detect,  // a terminal gets frames, anything else the final screen as text
    Frames,
    PlainText,
};

struct TerminalViewOptions {
    TerminalColours colours = TerminalColours::Palette16;
    TerminalOutput output = TerminalOutput::Detect;
    // Frames closer together than this are left out; flush and finish show the last state.
    std::chrono::milliseconds repaint_interval{40};
};

// TrueColour when COLORTERM says the terminal has it.
TerminalColours terminal_colours_from_environment();

// One whole frame: cursor hidden, autowrap off (column 80 of row 25 must not scroll), each row
// positioned and written with an SGR only where the attribute changes, colours reset, autowrap
// back on, and the cursor where the screen's cursor is, shown again when its shape is visible.
std::string compose_ansi_frame(const TextScreen& screen, TerminalColours colours);

// What a signal handler writes (with write(2)) before the process dies mid-frame.
inline constexpr std::string_view TERMINAL_RESTORE_SEQUENCE = "\x1b[0m\x1b[?7h\x1b[?25h";

// A note for the operator when the terminal on fd is smaller than 80x25; empty when it is big
// enough or is no terminal.
std::string terminal_size_note(int fd);

class AnsiTerminalView {
  public:
    explicit AnsiTerminalView(int fd);
    AnsiTerminalView(int fd, TerminalViewOptions options);
    ~AnsiTerminalView();
    AnsiTerminalView(const AnsiTerminalView&) = delete;
    AnsiTerminalView& operator=(const AnsiTerminalView&) = delete;

    // A frame, unless one went out less than the repaint interval ago or nothing changed.
    void paint(const TextScreen& screen);
    // The frame a throttled paint left out, if any: for a back end about to wait.
    void flush(const TextScreen& screen);
    // The final screen, colours reset, the cursor shown on the line below the screen's cursor
    // row so the shell's prompt overwrites nothing, and the size note if there is one. Later
    // paints do nothing.
    void finish(const TextScreen& screen);

  private:
    void write_frame(const TextScreen& screen);
    void write_all(std::string_view bytes);

    int fd_;
    TerminalViewOptions options_;
    bool frames_;
    bool started_ = false;
    bool pending_ = false;
    bool finished_ = false;
    std::string last_frame_;
    std::chrono::steady_clock::time_point last_paint_{};
};

}  // namespace odflash
