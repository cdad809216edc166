#pragma once
// Every fault the simulated PC can be given by name: the machine's own, the drive's and the
// flash chip's, gathered from the tables each part publishes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/chip_faults.hpp"
#include "platform/sim/drive_faults.hpp"
#include "platform/sim/sim_machine.hpp"

namespace odflash::sim {

struct PcFaults {
    MachineFaults machine;
    DriveFaults drive;
    ChipFaults chip;
};

enum class FaultFamily : std::uint8_t { Machine, Drive, Chip };

struct FaultInfo {
    FaultFamily family;
    std::string_view name;
    std::string_view help;
    bool takes_value;
    std::uint64_t default_value;
};

// In the order machine, drive, chip, each in its table's order.
std::vector<FaultInfo> all_faults();

// Sets the named fault; an empty answer on success, else the reason it cannot be set.
std::string apply_fault(PcFaults& faults, std::string_view name,
                        std::optional<std::uint64_t> value);

}  // namespace odflash::sim
