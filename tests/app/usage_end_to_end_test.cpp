// odflash-sim run as a program on a pseudo-terminal of 80x25, as an operator would run it: the
// exit status, the final screen it saves, and where the terminal's cursor is left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/file_text.hpp"
#include "usage_rows.hpp"

namespace {

using odflash::test::lines_of;
using odflash::test::read_text;

struct ProgramRun {
    bool started = false;  // false when this machine gives no pseudo-terminal
    int exit_status = -1;
    std::string terminal;  // everything the program wrote to its terminal
};

// Runs ODFLASH_SIM_PATH with the arguments on a fresh pseudo-terminal in raw mode.
ProgramRun run_on_terminal(const std::vector<std::string>& arguments) {
    ProgramRun run;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        if (master >= 0) {
            ::close(master);
        }
        return run;
    }
    run.started = true;
    const std::string slave_name = ::ptsname(master);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const int slave = ::open(slave_name.c_str(), O_RDWR);
        termios mode{};
        ::tcgetattr(slave, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(slave, TCSANOW, &mode);
        const winsize size{25, 80, 0, 0};
        ::ioctl(slave, TIOCSWINSZ, &size);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        ::close(master);
        std::vector<char*> argv{const_cast<char*>(ODFLASH_SIM_PATH)};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(ODFLASH_SIM_PATH, argv.data());
        std::_Exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
            run.terminal.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program and its terminal are gone
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(master);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class UsageEndToEndTest : public testing::TestWithParam<std::vector<std::string>> {
  protected:
    void SetUp() override {
        std::random_device seed;
        screen_path_ = std::filesystem::temp_directory_path() /
                       ("odflash-usage-" + std::to_string(seed()) + ".txt");
    }
    void TearDown() override { std::filesystem::remove(screen_path_); }
    std::filesystem::path screen_path_;
};

TEST_P(UsageEndToEndTest, UsageTextOnAClearedScreenCursorAtRow13StatusOne) {
    std::vector<std::string> arguments{"--screen", screen_path_.string(), "--"};
    arguments.insert(arguments.end(), GetParam().begin(), GetParam().end());
    const ProgramRun run = run_on_terminal(arguments);
    if (!run.started) {
        GTEST_SKIP() << "no pseudo-terminal on this machine (/dev/ptmx)";
    }
    EXPECT_EQ(run.exit_status, 1);

    const std::vector<std::string> rows = lines_of(read_text(screen_path_));
    ASSERT_EQ(rows.size(), 25u);
    const auto& expected = odflash::test::USAGE_SCREEN_ROWS;
    for (std::size_t row = 0; row < 25; ++row) {
        std::string want = expected[row];
        want.resize(80, ' ');
        EXPECT_EQ(rows[row], want) << "row " << row + 1;
    }

    // The last frame on the terminal leaves the cursor at column 1 of row 13 and shows it;
    // the shell's prompt then follows on the next line.
    const std::string frame_end = "\x1b[0m\x1b[?7h\x1b[13;1H\x1b[?25h";
    const std::string prompt = "\x1b[0m\x1b[?7h\x1b[13;1H\r\n\x1b[?25h";
    EXPECT_NE(run.terminal.find(frame_end + prompt), std::string::npos);
    EXPECT_EQ(run.terminal.find("\x1b[?1049h"), std::string::npos) << "no alternate screen";
}

INSTANTIATE_TEST_SUITE_P(CommandLines, UsageEndToEndTest,
                         testing::Values(std::vector<std::string>{"/?"}, std::vector<std::string>{},
                                         std::vector<std::string>{"/?", "2"},
                                         std::vector<std::string>{"fw", "1", "2"}));

}  // namespace
