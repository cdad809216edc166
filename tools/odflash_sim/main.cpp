// odflash-sim: the update tool in a simulated PC. The harness builds the PC from the options
// before "--" and hands the machine to the tool with the arguments after it.

#include <csignal>
#include <unistd.h>

#include "app/program.hpp"
#include "platform/present/ansi_terminal_view.hpp"
#include "platform/sim/harness_run.hpp"

namespace {

// A terminal left with its cursor hidden and autowrap off after Ctrl-C is no use to anyone.
extern "C" void restore_terminal_and_die(int signal_number) {
    const auto& sequence = odflash::TERMINAL_RESTORE_SEQUENCE;
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, sequence.data(), sequence.size());
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

int main(int argc, char** argv) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, restore_terminal_and_die);
    return odflash::sim::harness_main(argc, argv, [](odflash::Machine& machine, int tool_argc, char** tool_argv) {
        odflash::Program program(machine);
        program.run(tool_argc, tool_argv);
    });
}
