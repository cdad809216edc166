#include "platform/sim/chip_faults.hpp"

#include <array>

namespace odflash::sim {
namespace {

using Spec = FaultSpec<ChipFaults>;

std::uint32_t as_u32(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

constexpr std::array CHIP_FAULT_SPECS = {
    Spec{"chip-erase-leaves", "erasing the block holding ADDR leaves that byte and the block's first at 00h", true, 0,
         [](ChipFaults& f, std::uint64_t v) { f.erase_leaves_address = as_u32(v); }},
    Spec{"chip-erase-timeout", "erasing the block holding ADDR toggles for the maximum time, then DQ5 until reset (AMD-style parts)", true, 0,
         [](ChipFaults& f, std::uint64_t v) { f.erase_timeout_address = as_u32(v); }},
    Spec{"chip-program-fails", "programming ADDR leaves its bits at 1 (DQ5 on AMD-style parts)", true, 0,
         [](ChipFaults& f, std::uint64_t v) { f.program_fail_address = as_u32(v); }},
    Spec{"chip-slow", "every busy time multiplied by K", true, 3,
         [](ChipFaults& f, std::uint64_t v) { f.slow_factor = v == 0 ? 1 : as_u32(v); }},
    Spec{"chip-toggles-forever", "the N-th program or erase never ends: DQ6 toggles, no DQ5", true, 1,
         [](ChipFaults& f, std::uint64_t v) { f.hang_operation = v == 0 ? 1 : as_u32(v); }},
    Spec{"chip-stuck-after-reset", "a reset command (F0h) leaves the part busy, toggling, until power-up", false, 0,
         [](ChipFaults& f, std::uint64_t) { f.stuck_busy_after_reset = true; }},
    Spec{"chip-early-dq7", "the first read after an operation shows the true DQ7 with stale low bits", false, 0,
         [](ChipFaults& f, std::uint64_t) { f.early_dq7 = true; }},
    Spec{"chip-read-flips", "PPM array reads in a million come back with one bit flipped (seeded)", true, 1000,
         [](ChipFaults& f, std::uint64_t v) { f.read_flip_per_million = as_u32(v > 1000000 ? 1000000 : v); }},
    Spec{"chip-page-commit-after", "a page write starts after N bytes; later bytes are ignored", true, 64,
         [](ChipFaults& f, std::uint64_t v) { f.page_commit_after = v == 0 ? 1 : as_u32(v); }},
    Spec{"chip-sdp-enabled", "a page part's software data protection is already on", false, 0,
         [](ChipFaults& f, std::uint64_t) { f.sdp_enabled = true; }},
    Spec{"chip-boot-locked", "the boot block(s) locked out: erase and program leave them unchanged", false, 0,
         [](ChipFaults& f, std::uint64_t) { f.boot_block_locked = true; }},
    Spec{"chip-protected", "the block holding ADDR is protected in hardware", true, 0,
         [](ChipFaults& f, std::uint64_t v) { f.protected_address = as_u32(v); }},
    Spec{"chip-ignores-id-entry", "the 3-byte ID entry (90h) is ignored, as on an old W29EE011 stepping", false, 0,
         [](ChipFaults& f, std::uint64_t) { f.ignores_id_entry = true; }},
    Spec{"chip-wrong-id", "ID mode answers MMDD (maker, device) instead of the part's ids", true, 0xFFFF,
         [](ChipFaults& f, std::uint64_t v) { f.wrong_id = true; f.wrong_id_value = static_cast<std::uint16_t>(v); }},
    Spec{"chip-random-status", "status bits the part leaves undefined read random (seeded), not 0", false, 0,
         [](ChipFaults& f, std::uint64_t) { f.random_status_bits = true; }},
    Spec{"chip-id-settle", "ID reads show array data for US microseconds after entry", true, 10000,
         [](ChipFaults& f, std::uint64_t v) { f.id_settle_us = as_u32(v); }},
    Spec{"chip-unloaded-random", "page write: bytes not loaded come out random (AT29 'indeterminate')", false, 0,
         [](ChipFaults& f, std::uint64_t) { f.unloaded_bytes_random = true; }},
};

}  // namespace

std::span<const FaultSpec<ChipFaults>> chip_fault_specs() { return CHIP_FAULT_SPECS; }

}  // namespace odflash::sim
