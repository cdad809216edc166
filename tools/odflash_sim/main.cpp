// odflash-sim: the update tool in a simulated PC. The harness builds the PC from the options
// before "--" and hands the machine to the tool with the arguments after it.

#include <unistd.h>

#include <csignal>

#include "app/program.hpp"
#include "companion/companion_program.hpp"
#include "odflash_sim/harness_run.hpp"
#include "platform/present/ansi_terminal_view.hpp"

namespace {

// The one piece of process state: a signal asks the harness to switch the simulated PC off. It
// lives here, in the executable, so that nothing in a test process depends on it.
volatile std::sig_atomic_t power_off_requested = 0;
// Set by the harness while it holds the drive's flash file.
volatile std::sig_atomic_t flash_held = 0;

// SIGINT, SIGTERM or SIGHUP switches the PC off where it stands (the harness keeps the flash as
// the power cut leaves it and shows the last screen), as Ctrl+C typed on the watched terminal
// does. A second signal while the flash file is held changes nothing: the harness is already
// ending the run, and ending the process then would lose the cut (`timeout` signals twice).
// Otherwise it ends the process at once, with the terminal restored, since a terminal left without
// cursor and autowrap is no use to anyone.
extern "C" void on_stop_signal(int signal_number) {
    if (power_off_requested == 0) {
        power_off_requested = 1;
        return;
    }
    if (flash_held != 0) return;
    const auto& sequence = odflash::TERMINAL_RESTORE_SEQUENCE;
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, sequence.data(), sequence.size());
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

int main(int argc, char** argv) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, on_stop_signal);
    odflash::sim::HarnessIo io;
    io.power_off = &power_off_requested;
    io.flash_held = &flash_held;
    io.keyboard_fd = STDIN_FILENO;
    return odflash::sim::harness_main(
        argc, argv,
        [](odflash::Machine& machine, odflash::RunHandover& handover, int tool_argc,
           char** tool_argv) {
            // argv[0] names the program the harness was asked to run.
            if (const auto companion = odflash::companion_named(tool_argv[0])) {
                odflash::CompanionProgram program(machine, handover, *companion);
                program.run(tool_argc, tool_argv);
            }
            odflash::Program program(machine, handover);
            program.run(tool_argc, tool_argv);
        },
        io);
}
