// odflash-probe [position], odflash-backup NAME [position], odflash-verify NAME [position]: the
// programs that read the drive back, on a real x86 PC under Linux, with the update's own checks
// of the host before anything is drawn or any port is touched, and its terminal handling. The
// build makes one executable per program from this file; ODFLASH_COMPANION names which.

#include <string>
#include <string_view>

#include "app/command_line.hpp"
#include "companion/companion_program.hpp"
#include "option_table/standard_options.hpp"
#include "platform/linux/real_pc.hpp"
#include "run/run_handover.hpp"

namespace {

constexpr odflash::CompanionKind COMPANION = odflash::CompanionKind::ODFLASH_COMPANION;

// --help of each program; the positions and the exit statuses are the update's.
constexpr std::string_view help_text(odflash::CompanionKind kind) {
    switch (kind) {
        case odflash::CompanionKind::Probe:
            return "usage: odflash-probe [position]\n"
                   "Shows where the DVD-ROM QMX4417C drive is, its firmware and its flash part;\n"
                   "writes nothing to the drive.\n";
        case odflash::CompanionKind::Backup:
            return "usage: odflash-backup NAME [position]\n"
                   "Reads the drive's whole flash part into NAME.HEX, a new file that\n"
                   "odflash NAME writes back; writes nothing to the drive.\n";
        case odflash::CompanionKind::Verify:
            return "usage: odflash-verify NAME [position]\n"
                   "Compares the drive's flash part with the image NAME.HEX; writes\n"
                   "nothing to the drive.\n";
    }
    return "";
}

constexpr std::string_view HELP_COMMON =
    "Run it as root on the PC's own console, with no kernel driver on either IDE\n"
    "channel. Each run adds a line to ODFLASH.LOG, JSON Lines, beside the file it\n"
    "names.\n"
    "\n"
    "  position   the drive's place: 1 primary master, 2 primary slave, 3 secondary\n"
    "             master, 4 secondary slave; none: all four are searched\n"
    "  --help     these lines\n"
    "  --version  the version\n"
    "\n"
    "Exit status: 0 done, 1 the usage screen, 2-8 refused before any port was\n"
    "touched (the line on standard error says what to do), 241-255 it failed (the\n"
    "message on the screen says why). Every run leaves one line on standard error:\n"
    "what it found or why it stopped, the state of the flash and the drive, and what\n"
    "to do next.\n";

std::string full_help_text() {
    return std::string(help_text(COMPANION)).append(HELP_COMMON);
}

}  // namespace

// The multi-call program of the boot disk builds this file with ODFLASH_MAIN naming the
// function its dispatcher calls for this program's name.
#ifndef ODFLASH_MAIN
#define ODFLASH_MAIN main
#endif

int ODFLASH_MAIN(int argc, char** argv) {
    const odflash::CompanionTexts& texts = odflash::companion_texts(COMPANION);
    const std::string_view name = texts.program.name;
    if (const auto text =
            odflash::tools::sole_standard_option({name, full_help_text}, argc, argv)) {
        return odflash::tools::print_listing(*text);
    }
    odflash::RunHandover handover{odflash::REAL_PC_POLICY};
    const auto companion = [&](odflash::Machine& machine) {
        odflash::CompanionProgram(machine, handover, COMPANION).run(argc, argv);
    };
    const auto closing_line = [&handover] { return handover.exit_line(); };
    if (odflash::asks_for_usage(texts.shape, argc, argv)) {
        return odflash::run_without_ports(companion, closing_line);
    }
    // The same checks and the same lock as the update's: two programs on one drive would mix
    // their commands.
    return odflash::run_on_real_pc(companion, closing_line,
                                   odflash::HostProgram{name, texts.arguments});
}
