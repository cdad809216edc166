// The terminal session on a pseudo-terminal: raw keyboard with the signal characters off, and
// the terminal put back at the end, on SIGTERM and SIGHUP and after a crash, in a child process
// that the test then inspects from outside.

#include "platform/linux/terminal_session.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace odflash {
namespace {

class PseudoTerminal : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave_, &original_), 0);
        ASSERT_NE(original_.c_lflag & ISIG, 0u);
        ASSERT_NE(original_.c_lflag & ICANON, 0u);
    }
    void TearDown() override {
        ::close(master_);
        ::close(slave_);
    }
    termios current_mode() const {
        termios mode{};
        tcgetattr(slave_, &mode);
        return mode;
    }
    // Everything the slave side has written so far.
    std::string drain_master() const {
        std::string text;
        char buffer[512];
        pollfd ready{master_, POLLIN, 0};
        while (poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN)) {
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
    bool same_local_modes(const termios& a, const termios& b) const {
        return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_cc[VMIN] == b.c_cc[VMIN];
    }

    int master_ = -1;
    int slave_ = -1;
    termios original_{};
};

TEST_F(PseudoTerminal, KeyboardIsRawWhileTheSessionLastsAndRestoredAfter) {
    {
        TerminalSession session(slave_, slave_);
        const termios raw = current_mode();
        EXPECT_EQ(raw.c_lflag & (ISIG | ICANON | ECHO), 0u);
        EXPECT_EQ(raw.c_iflag & IXON, 0u);
        EXPECT_EQ(raw.c_cc[VMIN], 0);
        // Ctrl+C and Ctrl+Z are plain keystrokes now, delivered without a line feed.
        ASSERT_EQ(write(master_, "\x03\x1a", 2), 2);
        int first = 0;
        for (int tries = 0; tries < 100 && !session.key_pressed(); ++tries) {
            usleep(1000);
        }
        first = session.read_key();
        EXPECT_EQ(first, 0x03);
        ASSERT_TRUE(session.key_pressed());
        EXPECT_EQ(session.read_key(), 0x1A);
        EXPECT_FALSE(session.key_pressed());
        EXPECT_EQ(session.read_key(), 0);
    }
    EXPECT_TRUE(same_local_modes(current_mode(), original_));
}

// Keys typed at the tool and never read must not reach the shell that gets the terminal back.
TEST_F(PseudoTerminal, UnreadKeysAreDroppedAtTheEnd) {
    {
        TerminalSession session(slave_, slave_);
        ASSERT_EQ(write(master_, "rm -rf x\r", 9), 9);
        for (int tries = 0; tries < 100 && !session.key_pressed(); ++tries) {
            usleep(1000);
        }
        EXPECT_EQ(session.read_key(), 'r');
    }
    // Read what is left without waiting for a whole line.
    termios raw = current_mode();
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &raw), 0);
    char left[16];
    EXPECT_EQ(read(slave_, left, sizeof left), 0);
}

struct SignalCase {
    int signal_number;
    bool ends_the_process;
};

class SignalEnd : public PseudoTerminal, public testing::WithParamInterface<SignalCase> {};

TEST_P(SignalEnd, PutsTheTerminalBackAndEndsOnlyWhenItShould) {
    const SignalCase c = GetParam();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            TerminalSession session(slave_, slave_);
            raise(c.signal_number);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.ends_the_process) {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal_number);
        EXPECT_NE(drain_master().find("\x1b[0m\x1b[?7h\x1b[?25h"), std::string::npos);
    } else {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_TRUE(same_local_modes(current_mode(), original_));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalEnd,
    testing::Values(SignalCase{SIGTERM, true},   // kill: the operator's deliberate stop
                    SignalCase{SIGHUP, true},    // the terminal went away
                    SignalCase{SIGSEGV, true},   // a crash
                    SignalCase{SIGABRT, true},   // std::terminate and failed checks
                    SignalCase{SIGINT, false},   // Ctrl+C from a terminal that still sends it
                    SignalCase{SIGQUIT, false},  // Ctrl+backslash likewise
                    SignalCase{SIGPIPE, false}   // a display pipe that closed
                    ));

TEST(TerminalSessionWithoutTerminal, LeavesAPipeAlone) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        TerminalSession session(fds[0], fds[1]);
        ASSERT_EQ(write(fds[1], "k", 1), 1);
        ASSERT_TRUE(session.key_pressed());
        EXPECT_EQ(session.read_key(), 'k');
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace odflash
