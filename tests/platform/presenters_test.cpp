#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/present/ansi_terminal_view.hpp"
#include "platform/present/screen_dump.hpp"
#include "platform/text_screen.hpp"
#include "sample_screen.hpp"
#include "support/file_text.hpp"

namespace odflash {
namespace {

// The search resumes one byte after each hit, so overlapping occurrences count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, std::string_view piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + 1)) {
        ++count;
    }
    return count;
}

TEST(ScreenTextTest, TwentyFiveFullRowsOfUtf8) {
    const TextScreen screen = sample_screen();
    const std::string text = render_screen_text(screen);
    const std::vector<std::string> lines = odflash::test::lines_of(text);
    EXPECT_TRUE(text.ends_with('\n')) << "the text ends with a line feed";
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0], "Title" + std::string(75, ' '));
    EXPECT_EQ(lines[6], "     ╒═╕" + std::string(72, ' '));
    EXPECT_EQ(lines[8], std::string(50, ' ') + "█" + std::string(29, ' '));
    EXPECT_EQ(lines[24], std::string(80, ' '));
}

TEST(ScreenDumpTest, GlyphThenAttributeRowByRow) {
    const TextScreen screen = sample_screen();
    const std::array<std::uint8_t, 4000> dump = dump_screen_cells(screen);
    // Turns 1-based screen positions into the offset of a cell's glyph byte; the attribute is the
    // byte after it. Column 7, row 7 gives (6 * 80 + 6) * 2 = 972, and column 80, row 25 gives
    // 3998, so its attribute is the last of the 4000 bytes.
    const auto at = [&](int column, int row) {
        return static_cast<std::size_t>(((row - 1) * 80 + column - 1) * 2);
    };
    EXPECT_EQ(dump[at(1, 1)], 'T');
    EXPECT_EQ(dump[at(1, 1) + 1], 0x1E);
    EXPECT_EQ(dump[at(7, 7)], 0xCD);
    EXPECT_EQ(dump[at(7, 7) + 1], 0x5F);
    EXPECT_EQ(dump[at(51, 9)], 0xDB);
    EXPECT_EQ(dump[at(51, 9) + 1], 0x0B);
    EXPECT_EQ(dump[at(80, 25)], ' ');
    EXPECT_EQ(dump[at(80, 25) + 1], 0x07);
}

TEST(AnsiFrameTest, OneSgrPerAttributeChangeAndEveryRowPositioned) {
    const TextScreen screen = sample_screen();
    // rfind with position 0 can match at the very start alone, which makes the next check a
    // "starts with" test.
    const std::string frame = compose_ansi_frame(screen, TerminalColours::Palette16);
    EXPECT_EQ(frame.rfind("\x1b[?25l\x1b[?7l\x1b[1;1H\x1b[0;93;44mTitle     \x1b[0;37;40m ", 0),
              0u);
    for (int row = 1; row <= 25; ++row) {
        // Row 13 counts twice because sample_screen() leaves the cursor at column 1 there: once to
        // draw the row, once to place the cursor at the end. The leading escape keeps row 1 from
        // matching inside row 11 or 21.
        EXPECT_EQ(count_of(frame, "\x1b[" + std::to_string(row) + ";1H"), row == 13 ? 2u : 1u)
            << row;
    }
    // Changes: title band, the rest of row 1, box on row 7 and back, block on row 9 and back.
    EXPECT_EQ(count_of(frame, "\x1b[0;"), 6u);
    EXPECT_NE(frame.find("     \x1b[0;97;45m╒═╕\x1b[0;37;40m "), std::string::npos);
    EXPECT_NE(frame.find("\x1b[0;96;40m█\x1b[0;37;40m"), std::string::npos);
    // The end: colours off, autowrap on, the cursor at column 1 row 13 and visible.
    const std::string tail = "\x1b[0m\x1b[?7h\x1b[13;1H\x1b[?25h";
    EXPECT_EQ(frame.substr(frame.size() - tail.size()), tail);
    EXPECT_EQ(count_of(frame, "\x1b[?25h"), 1u);
}

// VGA and ANSI number the colours with the red and blue bits swapped: VGA has blue 1 and red 4,
// ANSI red 1 and blue 4. VGA 6 is red plus green, hence ANSI 3. Foregrounds from 8 up use the 90
// range, so 14 is 8 + 6 and becomes 93.
TEST(AnsiFrameTest, ColoursOfTheAttributes) {
    struct Case {
        std::uint8_t foreground;
        std::uint8_t background;
        TerminalColours colours;
        std::string_view sgr;
    };
    const Case cases[] = {
        {14, 1, TerminalColours::Palette16, "\x1b[0;93;44m"},  // yellow on blue: bright, not bold
        {15, 5, TerminalColours::Palette16, "\x1b[0;97;45m"},  // white on magenta
        {11, 0, TerminalColours::Palette16, "\x1b[0;96;40m"},  // light cyan
        {4, 6, TerminalColours::Palette16, "\x1b[0;31;43m"},   // VGA red is ANSI 1, brown ANSI 3
        {1, 4, TerminalColours::Palette16, "\x1b[0;34;41m"},   // VGA blue is ANSI 4
        {6, 1, TerminalColours::TrueColour, "\x1b[0;38;2;170;85;0;48;2;0;0;170m"},  // brown AA5500
        {14, 0, TerminalColours::TrueColour, "\x1b[0;38;2;255;255;85;48;2;0;0;0m"},
    };
    for (const Case& c : cases) {
        TextScreen screen;
        screen.set_foreground(c.foreground);
        screen.set_background(c.background);
        // Clearing after the colours are set gives all cells the same attribute, so the frame
        // needs its colour sequence exactly once.
        screen.clear();
        const std::string frame = compose_ansi_frame(screen, c.colours);
        EXPECT_EQ(count_of(frame, c.sgr), 1u)
            << "fg " << int(c.foreground) << " bg " << int(c.background);
    }
}

TEST(AnsiFrameTest, HiddenCursorStaysHidden) {
    TextScreen screen;
    screen.set_cursor_shape(CURSOR_HIDDEN);
    const std::string frame = compose_ansi_frame(screen, TerminalColours::Palette16);
    EXPECT_EQ(count_of(frame, "\x1b[?25h"), 0u);
    EXPECT_EQ(count_of(frame, "\x1b[?25l"), 1u);
}

// A view writing into a pipe, with everything it wrote collected.
class TerminalViewTest : public testing::Test {
  protected:
    // The test keeps the write end open, so a blocking read of the empty pipe would wait forever.
    // With O_NONBLOCK it returns -1 instead, which ends the loop in written().
    void SetUp() override { ASSERT_EQ(::pipe2(fds_, O_NONBLOCK), 0); }
    void TearDown() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    // Takes the bytes out of the pipe, so a second call returns just what was sent after the
    // first.
    std::string written() {
        std::string bytes;
        char buffer[4096];
        for (ssize_t got = ::read(fds_[0], buffer, sizeof buffer); got > 0;
             got = ::read(fds_[0], buffer, sizeof buffer)) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }
    // Stays at -1 if pipe2 fails; TearDown still runs then, and closing -1 merely returns an
    // error.
    int fds_[2] = {-1, -1};
};

TEST_F(TerminalViewTest, NoTerminalGetsTheFinalScreenOnceAsText) {
    TextScreen screen = sample_screen();
    AnsiTerminalView view(fds_[1]);
    view.paint(screen);
    view.flush(screen);
    EXPECT_EQ(written(), "");
    // Changing the screen after the paint shows that finish renders the screen it is given, not
    // the one painted earlier. Both finish calls come before the read, so a second copy of the
    // text would break the comparison.
    put_text(screen, 1, 25, "last");
    view.finish(screen);
    view.finish(screen);
    EXPECT_EQ(written(), render_screen_text(screen));
}

TEST_F(TerminalViewTest, FramesAreThrottledFlushedAndFinished) {
    TextScreen screen = sample_screen();
    // With an hour between frames, the second paint falls inside the interval however slowly the
    // test runs.
    AnsiTerminalView view(
        fds_[1], {TerminalColours::Palette16, TerminalOutput::Frames, std::chrono::hours(1)});

    view.paint(screen);
    EXPECT_EQ(written(), "\x1b[H\x1b[2J" + compose_ansi_frame(screen, TerminalColours::Palette16));

    put_text(screen, 1, 20, "changed");
    view.paint(screen);  // too soon after the first frame
    EXPECT_EQ(written(), "");
    view.flush(screen);
    EXPECT_EQ(written(), compose_ansi_frame(screen, TerminalColours::Palette16));
    view.flush(screen);  // nothing left out since
    EXPECT_EQ(written(), "");

    put_text(screen, 1, 21, "final");
    screen.set_cursor_shape(CURSOR_NORMAL);
    screen.go_to(1, 23);
    view.finish(screen);
    // The closing sequence goes to the cursor's row, 23, and then sends a carriage return and line
    // feed, so later terminal output starts on the line below.
    EXPECT_EQ(written(), compose_ansi_frame(screen, TerminalColours::Palette16) +
                             "\x1b[0m\x1b[?7h\x1b[23;1H\r\n\x1b[?25h");
    view.paint(screen);
    EXPECT_EQ(written(), "");
}

TEST_F(TerminalViewTest, AnUnchangedScreenIsNotSentAgain) {
    const TextScreen screen = sample_screen();
    // A zero interval rules out throttling as the reason for the silence: the later paints send
    // nothing because the cells and cursor are the same.
    AnsiTerminalView view(fds_[1], {TerminalColours::Palette16, TerminalOutput::Frames,
                                    std::chrono::milliseconds(0)});
    view.paint(screen);
    EXPECT_FALSE(written().empty());
    view.paint(screen);
    view.paint(screen);
    EXPECT_EQ(written(), "");
}

TEST_F(TerminalViewTest, AViewLeftUnfinishedRestoresTheTerminal) {
    const TextScreen screen = sample_screen();
    {
        AnsiTerminalView view(fds_[1], {TerminalColours::Palette16, TerminalOutput::Frames,
                                        std::chrono::milliseconds(0)});
        view.paint(screen);
        // Discards the painted frame, so the last read holds just what the destructor writes when
        // the inner scope ends.
        written();
    }
    EXPECT_EQ(written(), TERMINAL_RESTORE_SEQUENCE);
}

}  // namespace
}  // namespace odflash
