#include "platform/linux/terminal_session.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace odflash {

namespace {

// A signal handler can reach nothing but static storage, so what it needs to put the terminal
// back lives here, written once by the session before any handler is installed and cleared when
// it ends. Nothing else in the tool is process-wide.
struct SignalRestore {
    volatile std::sig_atomic_t armed = 0;
    int keyboard_fd = -1;
    bool keyboard_raw = false;
    termios keyboard_mode{};
    int display_fd = -1;
};

constinit SignalRestore signal_restore{};

// Ended with the terminal put back and the signal's own default action afterwards.
constexpr std::array<int, 8> ENDING_SIGNALS = {SIGTERM, SIGHUP, SIGSEGV, SIGBUS,
                                               SIGILL,  SIGFPE, SIGABRT, SIGTRAP};
// Never an abort in the middle of a chip write: Ctrl+C, Ctrl+\ and Ctrl+Z sent by a terminal
// whose signal characters are still on (the keyboard not being that terminal), and a display
// pipe that closes.
constexpr std::array<int, 4> IGNORED_SIGNALS = {SIGINT, SIGQUIT, SIGTSTP, SIGPIPE};

// The signals that stop a program, which a caller may keep for itself.
bool is_stop_signal(int signal_number) {
    return signal_number == SIGTERM || signal_number == SIGHUP || signal_number == SIGINT ||
           signal_number == SIGQUIT || signal_number == SIGTSTP || signal_number == SIGPIPE;
}

constinit std::array<struct sigaction, ENDING_SIGNALS.size() + IGNORED_SIGNALS.size()>
    previous_actions{};

// Colours off, autowrap and cursor back, and the cursor below the 25 rows of the screen so the
// shell's prompt does not overwrite its last row.
constexpr char DISPLAY_RESET[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[25;1H\r\n";

// Keys typed while the tool worked were meant for it, not for the shell that gets the terminal
// back: they are dropped, as wait_status drops the ones it sees.
void put_keyboard_back() {
    if (signal_restore.keyboard_raw) {
        tcflush(signal_restore.keyboard_fd, TCIFLUSH);
        tcsetattr(signal_restore.keyboard_fd, TCSANOW, &signal_restore.keyboard_mode);
    }
}

// Async-signal-safe: tcflush, tcsetattr and write only.
void put_terminal_back() {
    put_keyboard_back();
    if (signal_restore.display_fd >= 0) {
        [[maybe_unused]] const ssize_t written =
            write(signal_restore.display_fd, DISPLAY_RESET, sizeof DISPLAY_RESET - 1);
    }
}

extern "C" void end_on_signal(int signal_number) {
    if (signal_restore.armed) {
        signal_restore.armed = 0;
        put_terminal_back();
    }
    // SA_RESETHAND has put the default action back; the signal is delivered again on return.
    raise(signal_number);
}

}  // namespace

TerminalSession::TerminalSession(int keyboard_fd, int display_fd, StopSignals stop)
    : keyboard_fd_(keyboard_fd), stop_(stop) {
    if (signal_restore.armed) {
        std::abort();  // two sessions would fight over the terminal
    }
    signal_restore.keyboard_fd = keyboard_fd;
    signal_restore.keyboard_raw = false;
    signal_restore.display_fd = isatty(display_fd) ? display_fd : -1;
    if (isatty(keyboard_fd) && tcgetattr(keyboard_fd, &signal_restore.keyboard_mode) == 0) {
        termios raw = signal_restore.keyboard_mode;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | BRKINT);
        raw.c_cc[VMIN] = 0;  // a read never waits: key_pressed polls
        raw.c_cc[VTIME] = 0;
        signal_restore.keyboard_raw = tcsetattr(keyboard_fd, TCSANOW, &raw) == 0;
    }
    std::size_t slot = 0;
    for (const int signal_number : ENDING_SIGNALS) {
        struct sigaction action {};
        action.sa_handler = end_on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        if (!takes_signal(signal_number)) action = current_action(signal_number);
        sigaction(signal_number, &action, &previous_actions[slot++]);
    }
    for (const int signal_number : IGNORED_SIGNALS) {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        if (!takes_signal(signal_number)) action = current_action(signal_number);
        sigaction(signal_number, &action, &previous_actions[slot++]);
    }
    signal_restore.armed = 1;
    active_ = true;
}

TerminalSession::~TerminalSession() {
    restore();
}

void TerminalSession::restore() {
    if (!active_) {
        return;
    }
    active_ = false;
    signal_restore.armed = 0;
    put_keyboard_back();
    std::size_t slot = 0;
    for (const int signal_number : ENDING_SIGNALS) {
        sigaction(signal_number, &previous_actions[slot++], nullptr);
    }
    for (const int signal_number : IGNORED_SIGNALS) {
        sigaction(signal_number, &previous_actions[slot++], nullptr);
    }
    signal_restore = SignalRestore{};
}

bool TerminalSession::takes_signal(int signal_number) const {
    return stop_ == StopSignals::Handled || !is_stop_signal(signal_number);
}

struct sigaction TerminalSession::current_action(int signal_number) {
    struct sigaction action {};
    sigaction(signal_number, nullptr, &action);
    return action;
}

bool TerminalSession::key_pressed() {
    if (pending_key_ >= 0) {
        return true;
    }
    if (keyboard_fd_ < 0 || keyboard_at_end_) {
        return false;
    }
    pollfd ready{keyboard_fd_, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0 || (ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        return false;
    }
    unsigned char byte = 0;
    const ssize_t got = read(keyboard_fd_, &byte, 1);
    if (got == 1) {
        pending_key_ = byte;
        return true;
    }
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        keyboard_at_end_ = true;  // end of a redirected input, or a terminal that went away
    }
    return false;
}

int TerminalSession::read_key() {
    if (!key_pressed()) {
        return 0;
    }
    const int key = pending_key_;
    pending_key_ = -1;
    return key;
}

bool TerminalSession::keyboard_is_terminal() const {
    return active_ && signal_restore.keyboard_raw;
}

void TerminalSession::drop_typed_keys() {
    pending_key_ = -1;
    if (keyboard_fd_ < 0 || keyboard_at_end_) return;
    if (signal_restore.keyboard_raw) tcflush(keyboard_fd_, TCIFLUSH);
    while (key_pressed()) pending_key_ = -1;
}

int TerminalSession::wait_for_key() {
    while (!key_pressed()) {
        if (keyboard_fd_ < 0 || keyboard_at_end_) return -1;
        pollfd ready{keyboard_fd_, POLLIN, 0};
        // A signal that interrupts the wait is no keystroke: wait on.
        static_cast<void>(poll(&ready, 1, -1));
    }
    return read_key();
}

}  // namespace odflash
