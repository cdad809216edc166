// odflash NAME [position]: the update tool on a real x86 PC under Linux. The host is checked
// before anything is drawn or any port is touched; a refusal is one line on standard error and
// an exit status of its own. `odflash --version` needs neither root nor a port.

#include <cstdio>
#include <string_view>

#include "app/program.hpp"
#include "odflash/version.hpp"
#include "platform/linux/host_checks.hpp"
#include "platform/linux/linux_machine.hpp"
#include "platform/linux/port_io.hpp"

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("odflash %.*s\n", static_cast<int>(odflash::PROJECT_VERSION.size()),
                    odflash::PROJECT_VERSION.data());
        return 0;
    }
    odflash::InstanceLock instance_lock;  // held until the process ends
    odflash::IopermPermission permission;
    if (const auto refusal =
            odflash::prepare_host(odflash::HostPaths{}, instance_lock, permission)) {
        std::fprintf(stderr, "%s\n", refusal->message.c_str());
        return refusal->exit_status();
    }
    odflash::X86PortIo ports;
    odflash::LinuxMachine machine(ports, odflash::LinuxMachineSetup{});
    odflash::Program(machine).run(argc, argv);
}
