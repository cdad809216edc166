#pragma once
// The names of the IDE registers a port access reaches, as QEMU's IDE model prints them in its
// PIO traces: a register read and one written at the same address are different registers
// (Error and Features, Status and Command, Alt Status and Device Control).

#include <cstdint>
#include <string_view>

namespace odflash::sim {

// The register at the port of either channel (1F0h-1F7h and 3F6h, 170h-177h and 376h), or an
// empty name for any other port.
std::string_view ide_register_name(std::uint16_t port, bool written);

}  // namespace odflash::sim
