/*
 * Gathers the fault tables of the machine, the drive and the chip into one list, and sets a fault
 * by name in the matching part of PcFaults. apply_fault tries the tables in turn through
 * try_apply, whose answer tells an unknown name from a fault that was set or refused.
 */
#include "odflash_sim/harness_faults.hpp"

#include <cstdio>

namespace odflash::sim {

namespace {

template <typename Faults>
void add_family(std::vector<FaultInfo>& list, FaultFamily family,
                std::span<const FaultRow<Faults>> table) {
    for (const auto& fault : table) {
        list.push_back({family, fault.name, fault.help, fault.takes_value, fault.default_value});
    }
}

// No value means that the name is not in this table and the next may be tried; an empty string
// means the fault is set, and other text says why it was refused.
template <typename Faults>
std::optional<std::string> try_apply(Faults& faults, std::span<const FaultRow<Faults>> table,
                                     std::string_view name, std::optional<std::uint64_t> value) {
    for (const auto& fault : table) {
        if (fault.name != name) continue;
        if (!fault.takes_value && value.has_value()) {
            return "fault " + std::string(name) + " takes no value";
        }
        // Checked before apply, so a refused value changes nothing; the maximum itself is
        // accepted.
        if (value.has_value() && *value > fault.max_value) {
            char limit[64];
            std::snprintf(limit, sizeof limit, " takes at most %llu (0x%llx)",
                          static_cast<unsigned long long>(fault.max_value),
                          static_cast<unsigned long long>(fault.max_value));
            return "fault " + std::string(name) + limit;
        }
        fault.apply(faults, value.value_or(fault.default_value));
        return std::string();
    }
    return std::nullopt;
}

}  // namespace

std::vector<FaultInfo> all_faults() {
    std::vector<FaultInfo> list;
    add_family(list, FaultFamily::Machine, machine_fault_rows());
    add_family(list, FaultFamily::Drive, drive_fault_rows());
    add_family(list, FaultFamily::Chip, chip_fault_rows());
    return list;
}

std::string apply_fault(PcFaults& faults, std::string_view name,
                        std::optional<std::uint64_t> value) {
    // Tests the optional, not the string, so an empty answer, which is success, ends the search
    // too.
    if (auto answer = try_apply(faults.machine, machine_fault_rows(), name, value)) return *answer;
    if (auto answer = try_apply(faults.drive, drive_fault_rows(), name, value)) return *answer;
    if (auto answer = try_apply(faults.chip, chip_fault_rows(), name, value)) return *answer;
    return "unknown fault " + std::string(name) + " (--fault list shows them)";
}

}  // namespace odflash::sim
