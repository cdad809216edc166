// odflash-probe [position], odflash-backup NAME [position], odflash-verify NAME [position]: the
// programs that read the drive back, on a real x86 PC under Linux, with the update's own checks
// of the host before anything is drawn or any port is touched, and its terminal handling. The
// build makes one executable per program from this file; ODFLASH_COMPANION names which.

#include <cstdio>
#include <string_view>

#include "companion/companion_program.hpp"
#include "odflash/version.hpp"
#include "platform/linux/real_pc.hpp"

namespace {

constexpr odflash::CompanionKind COMPANION = odflash::CompanionKind::ODFLASH_COMPANION;

}  // namespace

int main(int argc, char** argv) {
    const odflash::CompanionTexts& texts = odflash::companion_texts(COMPANION);
    const std::string_view name = texts.program_name;
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("%.*s %.*s\n", static_cast<int>(name.size()), name.data(),
                    static_cast<int>(odflash::PROJECT_VERSION.size()),
                    odflash::PROJECT_VERSION.data());
        return 0;
    }
    // The same checks and the same lock as the update's: two programs on one drive would mix
    // their commands.
    return odflash::run_on_real_pc(
        [&](odflash::Machine& machine) {
            odflash::CompanionProgram(machine, COMPANION).run(argc, argv);
        },
        odflash::HostProgram{name, texts.arguments});
}
