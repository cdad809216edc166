#pragma once
// How every program on the drive starts on a real PC: the host checked before anything is drawn
// or any port is touched (a refusal is one line on standard error and an exit status of its
// own), the one lock that keeps two of them off the drive's bus at once, and the machine built
// on the ports granted. The program then runs on the machine and ends the process itself.

#include <cstdio>
#include <utility>

#include "platform/linux/error_line.hpp"
#include "platform/linux/host_checks.hpp"
#include "platform/linux/linux_machine.hpp"
#include "platform/linux/port_io.hpp"

namespace odflash {

// run(machine) never returns; the answer is a refusal's exit status. closing_line is asked at
// the exit for the line after the final screen.
template <typename Run>
int run_on_real_pc(Run&& run, ClosingLine closing_line, const HostProgram& program = {}) {
    InstanceLock instance_lock;  // held until the process ends
    IopermPermission permission;
    if (const auto refusal = prepare_host(HostPaths{}, instance_lock, permission, program)) {
        write_error_line(stderr, refusal->message);
        return refusal->exit_status();
    }
    X86PortIo ports;
    LinuxMachine machine(ports, LinuxMachineSetup{}, std::move(closing_line));
    run(machine);
    return 0;
}

// For a command line that ends in the usage text, which anyone may read: no host check, no
// lock, and ports that end the process on any access.
template <typename Run>
int run_without_ports(Run&& run, ClosingLine closing_line) {
    RefusingPortIo ports;
    LinuxMachine machine(ports, LinuxMachineSetup{}, std::move(closing_line));
    run(machine);
    return 0;
}

}  // namespace odflash
