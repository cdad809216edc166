#pragma once
// What the PCI tests share: a simulated PC with a chosen controller whose trace is kept, and a
// count of the trace lines of one kind.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/sim/sim_machine.hpp"

namespace odflash::test {

using Trace = std::vector<std::string>;

inline sim::SimConfig traced_with(sim::PciPreset preset) {
    sim::SimConfig config;
    config.controller = preset;
    config.trace_to_memory = true;
    return config;
}

inline std::size_t count_lines(const Trace& trace, const std::string& prefix) {
    std::size_t count = 0;
    for (const std::string& line : trace) {
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

}  // namespace odflash::test
