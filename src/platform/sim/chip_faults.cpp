/*
 * Holds the table that ties each chip fault's name and help text to a small setter, and hands it
 * out as a span. A setter turns the 64-bit value into the width and range of its field in
 * ChipFaults, so limits are applied here and not where the fault acts. Setters for plain on/off
 * faults ignore the value. No two setters write the same field, so faults can be combined in any
 * order, and giving one again simply replaces its earlier value.
 */
#include "platform/sim/chip_faults.hpp"

#include <array>

namespace odflash::sim {
namespace {

using Row = FaultRow<ChipFaults>;

// Saturates instead of wrapping: 100000005h becomes FFFFFFFFh, where a bare cast would give 5.
std::uint32_t as_u32(std::uint64_t value) {
    return value > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(value);
}
// For fields where 0 has a meaning of its own or makes no sense, so a given 0 becomes 1.
std::uint32_t at_least_one(std::uint64_t value) {
    return value == 0 ? 1 : as_u32(value);
}

// Address setters pass 0 through, since it is the part's first byte; an unset address is
// NO_FAULT_ADDRESS.
void erase_leaves(ChipFaults& f, std::uint64_t v) {
    f.erase_leaves_address = as_u32(v);
}
void erase_timeout(ChipFaults& f, std::uint64_t v) {
    f.erase_timeout_address = as_u32(v);
}
void program_fails(ChipFaults& f, std::uint64_t v) {
    f.program_fail_address = as_u32(v);
}
// Sets only the count; the byte itself comes from chip-program-fails. A stored 0 means that every
// program fails, so a given 0 is raised to 1: one failure, then success.
void program_fails_times(ChipFaults& f, std::uint64_t v) {
    f.program_fail_times = at_least_one(v);
}
void slow(ChipFaults& f, std::uint64_t v) {
    f.slow_factor = at_least_one(v);
}
// A stored 0 would mean that no operation hangs, so a given 0 picks the first one.
void toggles_forever(ChipFaults& f, std::uint64_t v) {
    f.hang_operation = at_least_one(v);
}
void stuck_after_reset(ChipFaults& f, std::uint64_t) {
    f.stuck_busy_after_reset = true;
}
void early_dq7(ChipFaults& f, std::uint64_t) {
    f.early_dq7 = true;
}
// Capped at the whole million, so 2000000 is stored as 1000000, a flip on every array read; 0
// leaves the fault off.
void read_flips(ChipFaults& f, std::uint64_t v) {
    f.read_flip_per_million = as_u32(v > 1000000 ? 1000000 : v);
}
// A stored 0 leaves the page write to its timer, so a given 0 becomes a start after one byte.
void page_commit_after(ChipFaults& f, std::uint64_t v) {
    f.page_commit_after = at_least_one(v);
}
void sdp_enabled(ChipFaults& f, std::uint64_t) {
    f.sdp_enabled = true;
}
void boot_locked(ChipFaults& f, std::uint64_t) {
    f.boot_block_locked = true;
}
void protected_block(ChipFaults& f, std::uint64_t v) {
    f.protected_address = as_u32(v);
}
void ignores_id_entry(ChipFaults& f, std::uint64_t) {
    f.ignores_id_entry = true;
}
// The cast keeps the low 16 bits: BFB5h gives maker BFh and device B5h, and 1BFB5h gives the same.
// The flag is separate because every 16-bit value, 0 included, is an id that can be asked for.
void wrong_id(ChipFaults& f, std::uint64_t v) {
    f.wrong_id = true;
    f.wrong_id_value = static_cast<std::uint16_t>(v);
}
void random_status(ChipFaults& f, std::uint64_t) {
    f.random_status_bits = true;
}
void id_settle(ChipFaults& f, std::uint64_t v) {
    f.id_settle_us = as_u32(v);
}
void unloaded_random(ChipFaults& f, std::uint64_t) {
    f.unloaded_bytes_random = true;
}
// Here 0 is kept, as it stands for the whole run; the flag, not the time, tells whether the fault
// is on.
void answers_status(ChipFaults& f, std::uint64_t v) {
    f.answers_status = true;
    f.answers_status_us = as_u32(v);
}

// clang-format off
// Values are flash addresses (offsets into the part), counts, factors or microseconds.
// clang-format off
constexpr std::array CHIP_FAULT_ROWS = {
    Row{"chip-erase-leaves", "ADDR: erasing its block leaves that byte and the block's first at 00h (blank check fails)", true, 0, erase_leaves},
    Row{"chip-erase-timeout", "ADDR: erasing its block toggles for the maximum time, then DQ5 until reset (AMD-style parts)", true, 0, erase_timeout},
    Row{"chip-program-fails", "ADDR: programming it leaves its bits at 1 (AMD-style parts: DQ5 after the maximum time)", true, 0, program_fails},
    Row{"chip-program-fails-times", "N: the chip-program-fails byte fails only its first N programs; the next one takes (default 6)", true, 6, program_fails_times},
    Row{"chip-slow", "K: every busy time multiplied by K (default 3)", true, 3, slow},
    Row{"chip-toggles-forever", "N: the N-th program or erase never ends: DQ6 toggles, no DQ5 (default 1)", true, 1, toggles_forever},
    Row{"chip-stuck-after-reset", "a reset command (F0h) leaves the part busy and toggling until power-up", false, 0, stuck_after_reset},
    Row{"chip-early-dq7", "the first read after an operation shows the true DQ7 with stale low bits", false, 0, early_dq7},
    Row{"chip-read-flips", "PPM: that many array reads in a million come back with one bit flipped, seeded (default 1000)", true, 1000, read_flips},
    Row{"chip-page-commit-after", "N: a page write starts after N bytes; later bytes are lost (default 64)", true, 64, page_commit_after},
    Row{"chip-sdp-enabled", "a page part's software data protection is already on: unprefixed loads do nothing", false, 0, sdp_enabled},
    Row{"chip-boot-locked", "the boot block(s) locked out: erase and program leave them unchanged, ID mode shows locked", false, 0, boot_locked},
    Row{"chip-protected", "ADDR: its sector is protected in hardware", true, 0, protected_block},
    Row{"chip-ignores-id-entry", "the 3-byte ID entry (90h) is ignored, as on an old W29EE011 stepping", false, 0, ignores_id_entry},
    Row{"chip-wrong-id", "0xMMDD: ID mode answers maker MM and device DD instead of the part's ids (default 0xFFFF)", true, 0xFFFF, wrong_id},
    Row{"chip-random-status", "status bits the part leaves undefined read random (seeded) instead of 0", false, 0, random_status},
    Row{"chip-id-settle", "US: ID reads show array data for US microseconds after entry (default 10000)", true, 10000, id_settle},
    Row{"chip-unloaded-random", "AT29 page write: bytes not loaded come out random rather than FFh (the data sheet's 'indeterminate')", false, 0, unloaded_random},
    Row{"chip-answers-status", "US: busy from power-up for US microseconds (default 0: the whole run): every read answers the status, commands are ignored", true, 0, answers_status},
};
// clang-format on
// clang-format on

}  // namespace

// The table is a constant with static lifetime, so the span stays valid for the whole run.
std::span<const FaultRow<ChipFaults>> chip_fault_rows() {
    return CHIP_FAULT_ROWS;
}

}  // namespace odflash::sim
