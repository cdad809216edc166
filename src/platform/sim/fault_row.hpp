#pragma once
// A named fault that the harness can inject (--fault NAME[=VALUE]); each device family publishes
// a table of these for its own fault settings.

#include <cstdint>
#include <limits>
#include <string_view>

namespace odflash::sim {

// A count that never runs out: the fault it sets never strikes.
inline constexpr std::uint64_t NO_FAULT = ~std::uint64_t{0};

template <typename Faults>
struct FaultRow {
    std::string_view name;
    std::string_view help;        // one line for --fault list
    bool takes_value;             // NAME=VALUE rather than NAME alone
    std::uint64_t default_value;  // used when the value is optional and omitted
    void (*apply)(Faults& faults, std::uint64_t value);
    std::uint64_t max_value =
        std::numeric_limits<std::uint64_t>::max();  // the harness refuses a larger value
};

}  // namespace odflash::sim
