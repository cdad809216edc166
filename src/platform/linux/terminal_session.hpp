#pragma once
// The operator's terminal while the tool runs. The keyboard is put in raw, non-blocking mode
// with the terminal's signal characters off, so Ctrl+C during an update is one more keystroke
// for the status wait to discard instead of an abort that leaves a half-written chip. The
// terminal is put back at the exit and also when the process is ended by SIGTERM or SIGHUP or
// crashes, with the last screen left where it was.

#include <signal.h>
#include <termios.h>

#include <cstdint>

namespace odflash {

// What the session does with the signals that stop a program: SIGINT, SIGQUIT, SIGTSTP and SIGPIPE
// ignored and SIGTERM and SIGHUP ending the process with the terminal put back (the tool on real
// hardware), or all six left as the caller set them (a rehearsal that turns them into a power
// cut of its own).
enum class StopSignals : std::uint8_t { Handled, LeftToCaller };

class TerminalSession {
  public:
    // keyboard_fd is made raw when it is a terminal; display_fd gets the reset sequence when it
    // is one. Only one session may exist at a time in a process.
    TerminalSession(int keyboard_fd, int display_fd, StopSignals stop = StopSignals::Handled);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    bool key_pressed();
    int read_key();  // 0 when no keystroke is waiting
    // True when the keyboard is a terminal, put in raw mode for the run.
    bool keyboard_is_terminal() const;
    // Throws away what was typed and not yet read, in the terminal's queue too.
    void drop_typed_keys();
    // Blocks until a keystroke comes and answers it; -1 once the input has ended.
    int wait_for_key();

    // Drops the keys nobody read, puts the keyboard mode and the signal dispositions back.
    // Idempotent.
    void restore();

  private:
    bool takes_signal(int signal_number) const;
    static struct sigaction current_action(int signal_number);

    int keyboard_fd_;
    bool keyboard_at_end_ = false;
    int pending_key_ = -1;
    bool active_ = false;
    StopSignals stop_;
};

}  // namespace odflash
