/*
 * Maps fault names to small functions that each change one field of a DriveFaults. A row holds the
 * name, its help line, whether it takes a value, the default and the largest value, so a caller
 * can look up a row, settle the value and call its apply function. Rows that take no value still
 * pass one, which their functions ignore. Several rows can be applied to the same DriveFaults, and
 * a later one overwrites just its own field.
 */
#include "platform/sim/drive_faults.hpp"

#include <array>

namespace odflash::sim {
namespace {

// The cast keeps the low eight bits. The row's limit of FFh has to be enforced by the caller,
// since a value of 15Ah would end up here as 5Ah.
void set_entry_byte(DriveFaults& f, std::uint64_t v) {
    f.entry_byte = static_cast<std::uint8_t>(v);
}
// Stores microseconds, so 20 becomes 20,000. A product that would not fit in 64 bits saturates
// instead of wrapping round to a short time.
void set_reset_busy_ms(DriveFaults& f, std::uint64_t v) {
    f.reset_busy_us = v > UINT64_MAX / 1000 ? UINT64_MAX : v * 1000;
}
void set_bus_latency_us(DriveFaults& f, std::uint64_t v) {
    f.bus_latency_us = v;
}
// This flag starts out true, so applying the fault clears it where the other flag faults set
// theirs.
void set_no_unit_attention(DriveFaults& f, std::uint64_t) {
    f.unit_attention_after_reset = false;
}
void set_in_download_mode(DriveFaults& f, std::uint64_t) {
    f.download_mode_at_power_up = true;
}
void set_refuses_leave(DriveFaults& f, std::uint64_t) {
    f.refuses_leave = true;
}
void set_no_download_confirm(DriveFaults& f, std::uint64_t) {
    f.never_confirms_download = true;
}
void set_ignores_entry_byte(DriveFaults& f, std::uint64_t) {
    f.ignores_entry_byte = true;
}
void set_inquiry_error(DriveFaults& f, std::uint64_t) {
    f.inquiry_reports_error = true;
}
void set_vanishes(DriveFaults& f, std::uint64_t v) {
    f.vanish_after_cycles = v;
}
void set_firmware_damaged(DriveFaults& f, std::uint64_t) {
    f.firmware_damaged = true;
}

// clang-format off
constexpr std::array<FaultRow<DriveFaults>, 11> DRIVE_FAULT_ROWS{{
    {"drive-entry-byte", "the byte (0 to FFh) the drive expects with the first command 80h (default 5Ah)", true, DEFAULT_ENTRY_BYTE, set_entry_byte, 0xFF},
    {"drive-reset-busy-ms", "milliseconds the drive stays busy after a reset (default 20)", true, 20, set_reset_busy_ms, UINT64_MAX / 1000},
    {"drive-bus-latency-us", "microseconds a flash bus cycle takes before status 70h (default 5)", true, 5, set_bus_latency_us},
    {"drive-no-unit-attention", "no UNIT ATTENTION on the first command after a reset", false, 0, set_no_unit_attention},
    {"drive-in-download-mode", "the drive is still in download mode at power-up", false, 0, set_in_download_mode},
    {"drive-refuses-leave", "command 81h does not take the drive out of download mode", false, 0, set_refuses_leave},
    {"drive-no-download-confirm", "the entry commands never show status 70h", false, 0, set_no_download_confirm},
    {"drive-ignores-entry-byte", "any byte with the first command 80h enters download mode", false, 0, set_ignores_entry_byte},
    {"drive-inquiry-error", "INQUIRY sends its data and then reports CHECK CONDITION", false, 0, set_inquiry_error},
    {"drive-vanishes", "the drive drops off the bus after N flash cycles (default 1000)", true, 1000, set_vanishes},
    {"drive-firmware-damaged", "no runnable firmware: BSY held after every reset, no INQUIRY, only the download-mode entry taken", false, 0, set_firmware_damaged},
}};
// clang-format on

}  // namespace

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const FaultRow<DriveFaults>> drive_fault_rows() {
    return DRIVE_FAULT_ROWS;
}

}  // namespace odflash::sim
