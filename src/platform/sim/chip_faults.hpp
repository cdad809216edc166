#pragma once
// Misbehaviour a flash part can show, injectable by name (--fault NAME[=VALUE]). Each one is
// something a flashing tool meets on real parts: worn sectors, slow or stuck parts, protected
// blocks, odd steppings. Addresses are offsets into the part, reduced to its size.

#include <cstdint>
#include <span>

#include "platform/sim/fault_row.hpp"

namespace odflash::sim {

inline constexpr std::uint32_t NO_FAULT_ADDRESS = 0xFFFFFFFF;

struct ChipFaults {
    // Erasing the block of this byte leaves it and the block's first byte at 00h.
    std::uint32_t erase_leaves_address = NO_FAULT_ADDRESS;
    // Erasing the block of this byte ends in DQ5 (AMD style).
    std::uint32_t erase_timeout_address = NO_FAULT_ADDRESS;
    // Programming this byte leaves its bits at 1.
    std::uint32_t program_fail_address = NO_FAULT_ADDRESS;
    // How many programs of that byte fail before one takes, as a weak cell that holds after a
    // few pulses more (0: every one fails).
    std::uint32_t program_fail_times = 0;
    std::uint32_t slow_factor = 1;            // every busy time multiplied
    std::uint32_t hang_operation = 0;         // the n-th internal operation never ends (0: none)
    bool stuck_busy_after_reset = false;      // a reset command leaves the part busy until power-up
    bool early_dq7 = false;                   // first read after an operation: true DQ7, stale rest
    std::uint32_t read_flip_per_million = 0;  // array reads with one bit flipped
    std::uint32_t page_commit_after = 0;      // page write starts after this many bytes (0: timer)
    bool sdp_enabled = false;                 // page part shipped with software data protection on
    bool boot_block_locked = false;           // every lockable or boot block locked out
    std::uint32_t protected_address = NO_FAULT_ADDRESS;  // its sector protected in hardware
    bool ignores_id_entry = false;       // the 3-byte 90h entry is ignored (old stepping)
    bool wrong_id = false;               // ID mode answers wrong_id_value
    std::uint16_t wrong_id_value = 0;    // maker in the high byte, device in the low
    bool random_status_bits = false;     // undefined status bits random instead of 0
    std::uint32_t id_settle_us = 0;      // ID reads show the array this long after entry
    bool unloaded_bytes_random = false;  // AT29 page write: bytes not loaded become random
    // From power-up the part runs an internal operation and answers its status, not its data:
    // for this many microseconds, or the whole run when 0.
    bool answers_status = false;
    std::uint32_t answers_status_us = 0;
};

// Every chip fault, for the harness and --fault list.
std::span<const FaultRow<ChipFaults>> chip_fault_rows();

}  // namespace odflash::sim
