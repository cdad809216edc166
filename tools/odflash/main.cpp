// odflash NAME [position]: the update tool on a real x86 PC under Linux. The host is checked
// before anything is drawn or any port is touched; a refusal is one line on standard error and
// an exit status of its own.

#include <cstdio>

#include "app/program.hpp"
#include "platform/linux/host_checks.hpp"
#include "platform/linux/linux_machine.hpp"
#include "platform/linux/port_io.hpp"

int main(int argc, char** argv) {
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
