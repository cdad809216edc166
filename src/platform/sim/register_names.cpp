#include "platform/sim/register_names.hpp"

#include <array>

namespace odflash::sim {
namespace {

// Offsets 0 to 7 from the command block's base, read and written.
// clang-format off
constexpr std::array<std::string_view, 8> READ_REGISTERS{
    "Data", "Error", "Sector Count", "Sector Number", "Cylinder Low", "Cylinder High", "Device/Head", "Status"};
constexpr std::array<std::string_view, 8> WRITTEN_REGISTERS{
    "Data", "Features", "Sector Count", "Sector Number", "Cylinder Low", "Cylinder High", "Device/Head", "Command"};
// clang-format on

constexpr std::uint16_t PRIMARY_COMMAND_BLOCK = 0x1F0;
constexpr std::uint16_t SECONDARY_COMMAND_BLOCK = 0x170;
constexpr std::uint16_t PRIMARY_CONTROL = 0x3F6;
constexpr std::uint16_t SECONDARY_CONTROL = 0x376;

}  // namespace

std::string_view ide_register_name(std::uint16_t port, bool written) {
    if (port == PRIMARY_CONTROL || port == SECONDARY_CONTROL) {
        return written ? "Device Control" : "Alt Status";
    }
    for (const std::uint16_t base : {PRIMARY_COMMAND_BLOCK, SECONDARY_COMMAND_BLOCK}) {
        if (port >= base && port < base + READ_REGISTERS.size()) {
            const std::size_t offset = port - base;
            return written ? WRITTEN_REGISTERS[offset] : READ_REGISTERS[offset];
        }
    }
    return {};
}

}  // namespace odflash::sim
