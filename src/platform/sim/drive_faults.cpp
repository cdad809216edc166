#include "platform/sim/drive_faults.hpp"

#include <array>

namespace odflash::sim {
namespace {

constexpr std::array<FaultSpec<DriveFaults>, 10> DRIVE_FAULT_SPECS{{
    {"drive-entry-byte", "the byte the drive expects with the first command 80h (default 5Ah)",
     true, DEFAULT_ENTRY_BYTE,
     [](DriveFaults& f, std::uint64_t v) { f.entry_byte = static_cast<std::uint8_t>(v); }},
    {"drive-reset-busy-ms", "milliseconds the drive stays busy after a reset (default 20)", true,
     20, [](DriveFaults& f, std::uint64_t v) { f.reset_busy_us = v * 1000; }},
    {"drive-bus-latency-us", "microseconds a flash bus cycle takes before status 70h (default 5)",
     true, 5, [](DriveFaults& f, std::uint64_t v) { f.bus_latency_us = v; }},
    {"drive-no-unit-attention", "no UNIT ATTENTION on the first command after a reset", false, 0,
     [](DriveFaults& f, std::uint64_t) { f.unit_attention_after_reset = false; }},
    {"drive-in-download-mode", "the drive is still in download mode at power-up", false, 0,
     [](DriveFaults& f, std::uint64_t) { f.download_mode_at_power_up = true; }},
    {"drive-refuses-leave", "command 81h does not take the drive out of download mode", false, 0,
     [](DriveFaults& f, std::uint64_t) { f.refuses_leave = true; }},
    {"drive-no-download-confirm", "the entry commands never show status 70h", false, 0,
     [](DriveFaults& f, std::uint64_t) { f.never_confirms_download = true; }},
    {"drive-ignores-entry-byte", "any byte with the first command 80h enters download mode",
     false, 0, [](DriveFaults& f, std::uint64_t) { f.ignores_entry_byte = true; }},
    {"drive-inquiry-error", "INQUIRY sends its data and then reports CHECK CONDITION", false, 0,
     [](DriveFaults& f, std::uint64_t) { f.inquiry_reports_error = true; }},
    {"drive-vanishes", "the drive drops off the bus after N flash cycles (default 1000)", true,
     1000, [](DriveFaults& f, std::uint64_t v) { f.vanish_after_cycles = v; }},
}};

}  // namespace

std::span<const FaultSpec<DriveFaults>> drive_fault_specs() { return DRIVE_FAULT_SPECS; }

}  // namespace odflash::sim
