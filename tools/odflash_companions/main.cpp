// odflash-probe [position], odflash-backup NAME [position], odflash-verify NAME [position]: the
// programs that read the drive back, on a real x86 PC under Linux, with the update's own checks
// of the host before anything is drawn or any port is touched, and its terminal handling. The
// build makes one executable per program from this file; ODFLASH_COMPANION names which.

#include <cstdio>
#include <string_view>

#include "companion/companion_program.hpp"
#include "odflash/version.hpp"
#include "platform/linux/host_checks.hpp"
#include "platform/linux/linux_machine.hpp"
#include "platform/linux/port_io.hpp"

namespace {

constexpr odflash::CompanionKind COMPANION = odflash::CompanionKind::ODFLASH_COMPANION;

}  // namespace

int main(int argc, char** argv) {
    const std::string_view name = odflash::companion_texts(COMPANION).program_name;
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("%.*s %.*s\n", static_cast<int>(name.size()), name.data(),
                    static_cast<int>(odflash::PROJECT_VERSION.size()),
                    odflash::PROJECT_VERSION.data());
        return 0;
    }
    // The same lock as the update's: two programs on one drive would mix their commands.
    odflash::InstanceLock instance_lock;
    odflash::IopermPermission permission;
    if (const auto refusal =
            odflash::prepare_host(odflash::HostPaths{}, instance_lock, permission)) {
        std::fprintf(stderr, "%s\n", refusal->message.c_str());
        return refusal->exit_status();
    }
    odflash::X86PortIo ports;
    odflash::LinuxMachine machine(ports, odflash::LinuxMachineSetup{});
    odflash::CompanionProgram(machine, COMPANION).run(argc, argv);
}
