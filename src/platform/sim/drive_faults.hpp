#pragma once
// Settings and injectable misbehaviour of the drive under update, each named for the harness
// (--fault NAME[=VALUE]).

#include <cstdint>
#include <span>

#include "platform/sim/fault_row.hpp"

namespace odflash::sim {

// The byte the drive's download mode expects in sector number with the first command 80h.
inline constexpr std::uint8_t DEFAULT_ENTRY_BYTE = 0x5A;

struct DriveFaults {
    // Settings with a normal drive's values.
    std::uint8_t entry_byte = DEFAULT_ENTRY_BYTE;
    std::uint64_t reset_busy_us = 20'000;  // BSY after DEVICE RESET or SRST
    std::uint64_t bus_latency_us = 5;      // a flash bus cycle until status 70h again
    bool unit_attention_after_reset = true;

    // Faults.
    bool download_mode_at_power_up = false;     // left in download mode by an earlier run
    bool refuses_leave = false;                 // command 81h does not end download mode
    bool never_confirms_download = false;       // the entry commands never show 70h
    bool ignores_entry_byte = false;            // any byte with the first 80h enters the mode
    bool inquiry_reports_error = false;         // INQUIRY sends its data, then CHECK CONDITION
    std::uint64_t vanish_after_cycles = NEVER;  // this many flash cycles, then it drops off the bus
    // The firmware in the flash fails the boot code's check at power-up, as after a write cut
    // short: the boot code's own download loop runs instead (see DownloadDrive).
    bool firmware_damaged = false;

    static constexpr std::uint64_t NEVER = UINT64_MAX;

    bool operator==(const DriveFaults&) const = default;
};

std::span<const FaultRow<DriveFaults>> drive_fault_rows();

}  // namespace odflash::sim
