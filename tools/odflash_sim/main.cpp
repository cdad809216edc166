// odflash-sim: the update tool in a simulated PC. The harness builds the PC from the options
// before "--" and hands the machine to the tool with the arguments after it.

#include "app/program.hpp"
#include "platform/sim/harness_run.hpp"

int main(int argc, char** argv) {
    return odflash::sim::harness_main(argc, argv, [](odflash::Machine& machine, int tool_argc, char** tool_argv) {
        odflash::Program program(machine);
        program.run(tool_argc, tool_argv);
    });
}
