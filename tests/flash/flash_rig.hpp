#pragma once
// A simulated PC with the drive on the secondary master, its flash chip of a chosen part, and
// the tool's objects up to the flash writer, with the drive put into download mode and its chip
// identified. The flash bus cycles of a run are read back from the trace
// (support/flash_cycles.hpp), so the tool's cycles are checked against an independent reading.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "atapi/drive_discovery.hpp"
#include "atapi/task_file.hpp"
#include "flash/chip_identification.hpp"
#include "flash/flash_bus.hpp"
#include "flash/flash_writer.hpp"
#include "pciide/drive_timing.hpp"
#include "platform/sim/chip_faults.hpp"
#include "support/flash_cycles.hpp"
#include "support/sim_fixture.hpp"

namespace odflash::test {

struct EraseCommand {
    bool chip;              // AA/55/80/AA/55/10 at 5555h
    std::uint32_t address;  // the sector address of AA/55/80/AA/55/30
};

// The six-cycle erase commands among the cycles.
inline std::vector<EraseCommand> erase_commands(const std::vector<BusCycle>& cycles) {
    std::vector<EraseCommand> found;
    const BusCycle prefix[] = {{true, 0x5555, 0xAA},
                               {true, 0x2AAA, 0x55},
                               {true, 0x5555, 0x80},
                               {true, 0x5555, 0xAA},
                               {true, 0x2AAA, 0x55}};
    for (std::size_t i = 0; i + 6 <= cycles.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < 5 && match; ++k) {
            match = cycles[i + k] == prefix[k];
        }
        const BusCycle& last = cycles[i + 5];
        if (!match || !last.write) {
            continue;
        }
        if (last.address == 0x5555 && last.data == 0x10) {
            found.push_back({true, 0x5555});
        } else if (last.data == 0x30) {
            found.push_back({false, last.address});
        }
    }
    return found;
}

inline std::size_t count_prefix(const std::vector<std::string>& trace, std::string_view prefix) {
    std::size_t count = 0;
    for (const std::string& line : trace) {
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

// Ends a run in a test: the flash code itself never reports, so any call is a test failure.
class RejectingReporter : public FatalErrorReporter {
  public:
    [[noreturn]] void fatal_error(ErrorCode code) override {
        throw std::runtime_error("fatal_error " + std::to_string(static_cast<int>(code)));
    }
};

// The flash tests look only at the bus: what discovery finds is not shown.
class SilentDiscoveryReporter final : public DiscoveryReporter {
  public:
    void drive_accepted(const AcceptedDrive&) override {}
};

inline sim::PcConfig pc_with(std::string_view chip_name, const sim::ChipFaults& faults,
                             bool traced) {
    sim::PcConfig config = default_pc_config();
    config.chip = std::string(chip_name);
    config.faults.chip = faults;
    config.machine.trace_to_memory = traced;
    return config;
}

class FlashRig {
  public:
    // The drive on the secondary master with the part's factory firmware in its flash.
    explicit FlashRig(std::string_view chip_name, sim::ChipFaults faults = {}, bool traced = true)
        : sim(pc_with(chip_name, faults, traced)) {
        if (discovery.find_drive() != DriveSearch::DriveFound ||
            identification.identify_flash() != BusResult::Done) {
            throw std::runtime_error("the drive did not come up in download mode");
        }
        trace_start = sim.mark();
    }

    // What the test did after the setup.
    std::vector<std::string> trace() const { return sim.trace_since(trace_start); }
    std::vector<BusCycle> cycles() const { return flash_cycles(trace()); }
    std::span<const std::uint8_t> flash() { return sim.pc().flash_chip()->contents(); }

    SimFixture sim;
    sim::SimMachine& machine = sim.machine();
    SilentDiscoveryReporter discovery_reporter;
    RejectingReporter reporter;
    TaskFile task_file{machine};
    DriveDiscovery discovery{task_file, discovery_reporter, reporter};
    FlashBus bus{task_file};
    DriveTiming timing{machine};
    ChipIdentification identification{bus, task_file, timing};
    FlashWriter writer{machine, bus, identification};
    std::size_t trace_start = 0;
};

}  // namespace odflash::test
