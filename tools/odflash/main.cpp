// odflash NAME [position]: the update tool on a real x86 PC under Linux. The host is checked
// before anything is drawn or any port is touched; a refusal is one line on standard error and
// an exit status of its own. `odflash --help`, `odflash --version` and every command line that
// ends in the usage text need neither root nor a port: they are answered before the host is
// looked at, the usage text on ports that refuse every access.

#include <string>
#include <string_view>

#include "app/command_line.hpp"
#include "app/program.hpp"
#include "option_table/standard_options.hpp"
#include "platform/linux/real_pc.hpp"
#include "run/run_handover.hpp"

namespace {

constexpr std::string_view HELP_TEXT =
    "usage: odflash [--yes] NAME [position]\n"
    "Rewrites the firmware of the DVD-ROM QMX4417C drive with the Intel HEX image\n"
    "NAME.HEX from the current directory. Run it as root on the PC's own console,\n"
    "with no kernel driver on either IDE channel; rehearse the same update in\n"
    "odflash-sim first. Before the first erase it shows the part, the revision now\n"
    "and after, the image and what it leaves out, and asks: Y writes, any other key\n"
    "leaves the drive untouched. Each run adds its lines to ODFLASH.LOG, JSON Lines,\n"
    "in the folder of the image.\n"
    "\n"
    "  position   the drive's place: 1 primary master, 2 primary slave, 3 secondary\n"
    "             master, 4 secondary slave; none: all four are searched\n"
    "  --yes      write without the question before the first erase (for scripts);\n"
    "             without it, and with no terminal to ask on, nothing is written\n"
    "  --help     these lines\n"
    "  --version  the version of odflash\n"
    "\n"
    "Exit status: 0 updated (reboot the PC), 1 the usage screen, 2-8 refused before\n"
    "any port was touched (the line on standard error says what to do), 20 not\n"
    "written: the question was answered with another key than Y, 21 not written: no\n"
    "terminal to ask on and no --yes, 241-255 the update failed (the message on the\n"
    "screen says why). See odflash(8).\n";

constexpr odflash::tools::ProgramTexts PROGRAM{"odflash", [] { return std::string(HELP_TEXT); }};

}  // namespace

// The multi-call program of the boot disk builds this file with ODFLASH_MAIN naming the
// function its dispatcher calls for this program's name.
#ifndef ODFLASH_MAIN
#define ODFLASH_MAIN main
#endif

int ODFLASH_MAIN(int argc, char** argv) {
    if (const auto text = odflash::tools::sole_standard_option(PROGRAM, argc, argv)) {
        return odflash::tools::print_listing(*text);
    }
    odflash::RunHandover handover{odflash::REAL_PC_POLICY};
    const auto update = [&](odflash::Machine& machine) {
        odflash::Program(machine, handover).run(argc, argv);
    };
    const auto closing_line = [&handover] { return handover.exit_line(); };
    const odflash::UpdateArguments arguments = odflash::take_update_switches(argc, argv);
    if (odflash::asks_for_usage(odflash::CommandShape::NameAndPosition, arguments.argc(),
                                arguments.argv.data())) {
        return odflash::run_without_ports(update, closing_line);
    }
    return odflash::run_on_real_pc(update, closing_line);
}
