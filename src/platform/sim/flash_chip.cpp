/*
 * Simulates a parallel flash chip in virtual time: bus reads and writes drive a state machine that
 * keeps the array, decodes command sequences and runs internal operations. FlashChip is a thin
 * shell that wraps the address to the chip size and passes each access to State. Nothing runs in
 * the background. Callers hand in the current time, and settle first carries out whatever was due
 * by then, so times must not go backwards. Writes pass through decode, which starts a program,
 * page load or erase; start_busy sets its end and complete puts the result into the array.
 * ChipModel says how the part behaves, and ChipFaults bends that behaviour at fixed points along
 * the same path.
 */
#include "platform/sim/flash_chip.hpp"

#include <algorithm>
#include <array>

#include "platform/sim/chip_faults.hpp"
#include "platform/sim/chip_models.hpp"

namespace odflash::sim {
namespace {

// PageLoad, EraseWindow and Busy end by a timer that settle watches. The other modes last until a
// write or a power-up changes them, so a new timed mode needs its own branch in settle.
enum class Mode : std::uint8_t {
    ReadArray,       // reads give the array; writes go to the command decoder
    Autoselect,      // reads give ids and lock states until an exit the part accepts
    PageLoad,        // page bytes collected until the byte-load timer runs out
    EraseWindow,     // AMD style: sector erase queued, more sectors accepted, DQ3 = 0
    Busy,            // an internal program or erase; reads give status
    EraseSuspended,  // AMD style: a sector erase held; other sectors read as array
    TimedOut,        // AMD style: the time limit passed, DQ5 = 1, toggling until a reset
    Hung,            // busy for ever (a fault) until power-up
};

// Where the command decoder stands in the JEDEC sequences.
enum class Cycle : std::uint8_t {
    Idle,          // nothing matched
    Unlock1,       // AAh at 5555h seen
    Unlock2,       // 55h at 2AAAh seen: the command byte comes next
    ProgramData,   // A0h seen on a byte-program part: the next write is programmed
    Setup,         // 80h seen: a second unlock follows
    SetupUnlock1,  // ... AAh seen
    SetupUnlock2,  // ... 55h seen: erase, ID entry, SDP disable or lockout
    LockSelect,    // seven-cycle lockout: the next write's address picks the boot block
};

// What an internal operation leaves behind when it ends.
enum class Outcome : std::uint8_t {
    // Chosen when the operation starts but applied in complete. Until then the array holds the old
    // bytes, and power_up uses the same value to tell which bytes a power cut spoils.
    Program,    // one byte
    PageWrite,  // a page, erased and written
    Erase,      // the queued ranges become FFh
    NoChange,   // protected target, SDP-blocked load, a stuck part
};

constexpr std::uint8_t RESET_COMMAND = 0xF0;
constexpr std::uint8_t SECTOR_ERASE_COMMAND = 0x30;  // also resumes a suspended erase
constexpr std::uint8_t ERASE_SUSPEND_COMMAND = 0xB0;
constexpr std::uint32_t PROTECTED_PROGRAM_BUSY_US = 2;  // AMD: DQ7 polling about 2 us
constexpr std::uint32_t PROTECTED_ERASE_BUSY_US = 100;  // AMD: DQ6 toggles about 100 us

// Half-open: start belongs to the range, end does not. Equal values make an empty range that holds
// no address, which is how "no protected sector" is stored.
struct Range {
    std::uint32_t start;
    std::uint32_t end;
    bool holds(std::uint32_t address) const { return address >= start && address < end; }
};

}  // namespace

// All of the chip's state, kept behind a pointer. The modes, timers and operation fields depend on
// each other: the poll and erase fields mean something only for the operation that last set them.
struct FlashChip::State {
    ChipModel model;
    ChipFaults faults;
    ChipTiming timing;
    std::uint64_t rng;
    std::vector<std::uint8_t> array;
    // Size minus one, which works as a wrap mask only for sizes that are a power of two: 20000h
    // bytes give 1FFFFh, so address 20010h lands on 10h.
    std::uint32_t size_mask;
    // The unlock addresses cut down to the address bits the part compares. With a mask of 7FFh
    // they become 555h and 2AAh, and decode masks incoming addresses the same way before
    // comparing.
    std::uint32_t command_5555;
    std::uint32_t command_2aaa;

    Mode mode = Mode::ReadArray;
    // Must be refreshed through refresh_slow_reads whenever one of its two sources changes. If it
    // were left false, FlashChip::read would take its short path and the fault would never show.
    bool slow_reads = false;  // reads must leave the plain array path (read faults)
    Cycle cycle = Cycle::Idle;
    std::uint64_t last_cycle_us = 0;
    std::uint64_t inhibit_until_us = 0;
    std::uint64_t id_entered_us = 0;
    bool sdp_on = false;
    // Indexed like model.blocks. Bits are set by the constructor and by lock_command, and power_up
    // leaves them alone, so a lock outlasts a power cycle.
    std::vector<bool> run_locked;  // per block run: locked out or protected in hardware
    Range protected_sector{0, 0};

    // The running internal operation.
    Outcome outcome = Outcome::NoChange;
    bool erase_status = false;          // status of an erase (DQ7 = 0) rather than of a program
    bool times_out = false;             // ends in DQ5 instead of completing
    bool sector_erase_running = false;  // the operation is a sector erase (may be suspended)
    // Busy time left at the moment of suspension. Time spent suspended does not count against the
    // erase.
    std::uint64_t suspended_remaining_us = 0;
    std::uint64_t busy_until_us = 0;
    std::uint64_t window_end_us = 0;
    // Address and data of the last byte written. Status reads answer with the complement of this
    // byte's DQ7, at this address or at any address if the model allows it.
    std::uint32_t poll_address = 0;
    std::uint8_t poll_data = 0;
    std::uint32_t program_address = 0;
    std::uint8_t program_result = 0;
    // Sectors or blocks of the current erase. The list also decides where DQ2 toggles and which
    // addresses are hidden during a suspend, so it must stay filled until the erase is over.
    std::vector<Range> erase_ranges;
    // Counts each call of start_busy, no-change operations included. The hang_operation fault
    // picks its victim by this number, counted from 1.
    std::uint32_t operations = 0;
    std::uint32_t erases = 0;
    std::uint32_t programs = 0;
    // Last DQ6 level. It flips on every status read and is not reset between operations, so two
    // status reads in a row always differ in this bit.
    std::uint8_t toggle = 0;
    std::uint8_t dq2_toggle = 0;
    // Kept for the early DQ7 fault, which mixes the last status byte into the first array read
    // after an operation.
    std::uint8_t last_status = 0;
    bool early_read_pending = false;
    std::uint32_t failed_programs = 0;  // of the failing byte (chip-program-fails-times)

    // The page being loaded or written.
    std::uint32_t page_base = 0;
    // Counts writes, not distinct addresses: loading the same byte twice adds two. Zero also means
    // that page_base has not been chosen yet.
    std::uint32_t loaded_count = 0;
    std::uint64_t load_deadline_us = 0;
    std::vector<std::uint8_t> page_data;
    std::vector<bool> page_loaded;

    State(const ChipModel& m, const ChipFaults& f, std::uint64_t seed, ChipTiming t);

    std::uint64_t next_random();
    std::uint8_t random_byte() { return static_cast<std::uint8_t>(next_random() >> 24); }
    void refresh_slow_reads() {
        slow_reads = faults.read_flip_per_million != 0 || early_read_pending;
    }

    std::uint64_t duration(BusyTime time) const;
    std::uint64_t maximum(BusyTime time) const {
        return std::uint64_t{time.maximum_us} * faults.slow_factor;
    }
    std::size_t run_index(std::uint32_t address) const;
    Range sector_at(std::uint32_t address) const;
    bool is_protected(std::uint32_t address) const;
    bool program_fails(std::uint32_t address);

    void settle(std::uint64_t now);
    std::uint8_t read_slow(std::uint32_t address, std::uint64_t now);
    std::uint8_t read_array(std::uint32_t address);
    std::uint8_t read_id(std::uint32_t address, std::uint64_t now) const;
    std::uint8_t read_status(std::uint32_t address);
    std::uint8_t read_suspended(std::uint32_t address);
    bool erasing(std::uint32_t address) const {
        return std::any_of(erase_ranges.begin(), erase_ranges.end(),
                           [address](const Range& r) { return r.holds(address); });
    }
    void write(std::uint32_t address, std::uint8_t data, std::uint64_t now);
    void decode(std::uint32_t address, std::uint8_t data, std::uint64_t now);
    void invalid_command();
    void reset_command();

    void start_busy(Outcome kind, std::uint64_t at, std::uint64_t busy_us);
    void complete();
    void program_byte(std::uint32_t address, std::uint8_t data, std::uint64_t now);
    void begin_page_load(std::uint64_t now);
    void unprefixed_write(std::uint32_t address, std::uint8_t data, std::uint64_t now);
    void load_byte(std::uint32_t address, std::uint8_t data, std::uint64_t now);
    void commit_page(std::uint64_t at);
    void sector_erase(std::uint32_t address, std::uint64_t now);
    void begin_erase(std::uint64_t at, BusyTime time, bool per_sector);
    void chip_erase(std::uint64_t now);
    void lock_command(std::uint32_t address);
    void power_up(std::uint64_t now);
    void start_busy_at_power_up(std::uint64_t now);
};

// Order matters at the end: the slow factor is put right before any duration is worked out, and
// start_busy_at_power_up comes last because it may replace the initial ReadArray mode and needs
// the array at its full size.
FlashChip::State::State(const ChipModel& m, const ChipFaults& f, std::uint64_t seed, ChipTiming t)
    : model(m),
      faults(f),
      timing(t),
      rng(seed ^ 0x9E3779B97F4A7C15ULL),
      array(m.size_bytes, 0xFF),
      size_mask(m.size_bytes - 1),
      command_5555(0x5555U & m.command_address_mask),
      command_2aaa(0x2AAAU & m.command_address_mask),
      run_locked(m.blocks.size(), false),
      page_data(m.page_size, 0xFF),
      page_loaded(m.page_size, false) {
    // The factor multiplies every model time, so zero would make those operations end the instant
    // they start. Zero is taken as "not slowed".
    if (faults.slow_factor == 0) faults.slow_factor = 1;
    // Parts with SdpRule::Always start protected whatever the fault settings say, and decode
    // changes the flag only for Optional parts, so theirs stays on.
    sdp_on = model.sdp == SdpRule::Always || (model.sdp == SdpRule::Optional && faults.sdp_enabled);
    if (faults.boot_block_locked) {
        for (std::size_t i = 0; i < model.blocks.size(); ++i) {
            const ChipBlock& block = model.blocks[i];
            if (block.lock == BlockLock::Lockable || block.kind == BlockKind::Boot) {
                run_locked[i] = true;
            }
        }
    }
    // Rounded out to the whole sector around the address, so chip_erase can cut it cleanly out of
    // a block.
    if (faults.protected_address != NO_FAULT_ADDRESS) {
        protected_sector = sector_at(faults.protected_address & size_mask);
    }
    inhibit_until_us = model.power_up_inhibit_us;
    refresh_slow_reads();
    start_busy_at_power_up(0);
}

// Advances the one random stream that flips, status noise and indeterminate bytes share. The same
// seed and the same accesses give the same bytes; an extra draw anywhere shifts all later ones.
std::uint64_t FlashChip::State::next_random() {
    // splitmix64: small, seedable, good enough for indeterminate bits.
    rng += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = rng;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint64_t FlashChip::State::duration(BusyTime time) const {
    const std::uint64_t base = timing == ChipTiming::Maximum ? time.maximum_us : time.typical_us;
    return base * faults.slow_factor;
}

// Finds the first block whose end lies above the address, which relies on the blocks being listed
// in ascending order without gaps. An address beyond them all falls to the last block, so the
// result is a valid index as long as there is at least one block.
std::size_t FlashChip::State::run_index(std::uint32_t address) const {
    for (std::size_t i = 0; i < model.blocks.size(); ++i) {
        if (address < model.blocks[i].end()) return i;
    }
    return model.blocks.size() - 1;
}

// Rounds down relative to the start of the block, since sector sizes may differ from block to
// block. In a block at 4000h with 1000h sectors, address 5234h is 1234h in, rounds to 1000h and
// gives 5000h up to 6000h.
Range FlashChip::State::sector_at(std::uint32_t address) const {
    const ChipBlock& block = model.blocks[run_index(address)];
    const std::uint32_t start =
        block.start + (address - block.start) / block.sector_size * block.sector_size;
    return Range{start, start + block.sector_size};
}

bool FlashChip::State::is_protected(std::uint32_t address) const {
    return run_locked[run_index(address)] || protected_sector.holds(address);
}

// Timers run in virtual time: whatever should have happened by `now` happens first.
void FlashChip::State::settle(std::uint64_t now) {
    for (;;) {
        if (mode == Mode::PageLoad && now >= load_deadline_us) {
            commit_page(load_deadline_us);
        } else if (mode == Mode::EraseWindow && now >= window_end_us) {
            begin_erase(window_end_us, model.sector_erase, true);
        } else if (mode == Mode::Busy && now >= busy_until_us) {
            complete();
        } else {
            return;
        }
    }
}

// A page load still reads as array, because the write cycle has not begun. An open erase window
// already answers with status, as a running erase does.
std::uint8_t FlashChip::State::read_slow(std::uint32_t address, std::uint64_t now) {
    settle(now);
    switch (mode) {
        case Mode::ReadArray:
        case Mode::PageLoad:
            return read_array(address);
        case Mode::Autoselect:
            return read_id(address, now);
        case Mode::EraseSuspended:
            return read_suspended(address);
        case Mode::EraseWindow:
        case Mode::Busy:
        case Mode::TimedOut:
        case Mode::Hung:
            break;
    }
    return read_status(address);
}

// Expects an address already wrapped to the chip size. Also serves reads outside the sectors of a
// suspended erase, so both read faults apply there too.
std::uint8_t FlashChip::State::read_array(std::uint32_t address) {
    std::uint8_t value = array[address];
    if (early_read_pending) {
        // The data-polling bit settles before the rest of the bus.
        early_read_pending = false;
        refresh_slow_reads();
        return static_cast<std::uint8_t>((value & DQ7) | (last_status & ~DQ7));
    }
    // The random stream is drawn on only when the fault is set, so a chip without it keeps the
    // same sequence for its other random bytes.
    if (faults.read_flip_per_million != 0 &&
        next_random() % 1000000 < faults.read_flip_per_million) {
        value = static_cast<std::uint8_t>(value ^ (1U << (next_random() & 7)));
    }
    return value;
}

// Ids take effect id_settle_us after entry; a read before that still sees the array. An exchanged
// id is packed as maker in the high byte and device in the low byte, so 1234h reads as 12h at
// address 0 and 34h at address 1.
std::uint8_t FlashChip::State::read_id(std::uint32_t address, std::uint64_t now) const {
    if (now < id_entered_us + faults.id_settle_us) return array[address];
    const std::uint8_t maker =
        faults.wrong_id ? static_cast<std::uint8_t>(faults.wrong_id_value >> 8) : model.maker_id;
    const std::uint8_t device =
        faults.wrong_id ? static_cast<std::uint8_t>(faults.wrong_id_value) : model.device_id;
    const std::size_t run = run_index(address);
    const ChipBlock& block = model.blocks[run];
    const std::uint32_t offset = (address - block.start) % block.sector_size;
    // Tested before the id bytes, since the lock status offset is counted within a sector and must
    // win if it coincides with an id address. Both styles report the lock in bit 0: FFh or FEh for
    // a lockout byte, 01h or 00h for a protect bit.
    if (offset == block.lock_status_offset &&
        (block.lock == BlockLock::Lockable || model.lock_status == LockStatusStyle::ProtectBit)) {
        const bool locked = is_protected(address);
        if (model.lock_status == LockStatusStyle::LockoutByte) return locked ? 0xFF : 0xFE;
        return locked ? 0x01 : 0x00;
    }
    // Only the low eight address bits count, so the ids repeat every 256 bytes across the chip.
    switch (address & 0xFF) {
        case 0:
            return maker;
        case 1:
            return device;
        case 3:
            return model.continuation_id;
        default:
            return 0x00;
    }
}

// Builds one status byte and moves the toggle bits on, so reading has a side effect. Programming
// 5Ah, whose DQ7 is 0, on a fresh part gives C0h on the first read of that address (DQ7 inverted,
// DQ6 set) and 80h on the second. For an erase DQ7 is left at 0, the inverse of the FFh it will
// end with.
std::uint8_t FlashChip::State::read_status(std::uint32_t address) {
    // Bits the family leaves undefined for this operation: 0, or random under the fault.
    std::uint8_t defined = erase_status
                               ? model.status_bits
                               : static_cast<std::uint8_t>(model.status_bits & (DQ7 | DQ6 | DQ5));
    std::uint8_t value = faults.random_status_bits ? random_byte() : 0;
    const bool polled = address == poll_address || model.poll_any_address;
    // Away from the programmed address DQ7 carries no meaning unless the model polls anywhere, so
    // it joins the undefined bits.
    if (!erase_status && !polled) defined = static_cast<std::uint8_t>(defined & ~DQ7);
    // Clears the defined bits out of the noise, so that the steps below can set them by OR alone.
    value = static_cast<std::uint8_t>(value & ~defined);
    toggle ^= DQ6;
    value |= toggle;
    if (!erase_status && polled) value |= static_cast<std::uint8_t>(~poll_data & DQ7);
    if (erase_status) {
        // DQ3 tells software whether a further sector would still be accepted: 0 while the window
        // is open, 1 once the erase has begun.
        if ((model.status_bits & DQ3) != 0 && mode != Mode::EraseWindow) value |= DQ3;
        if ((model.status_bits & DQ2) != 0) {
            if (erasing(address)) {
                dq2_toggle ^= DQ2;
                value |= dq2_toggle;
            }
        }
    }
    if (mode == Mode::TimedOut && (model.status_bits & DQ5) != 0) value |= DQ5;
    last_status = value;
    return value;
}

// Outside the suspended sectors the array reads normally; inside, DQ7 = 1, DQ6 stands still
// and DQ2 toggles.
std::uint8_t FlashChip::State::read_suspended(std::uint32_t address) {
    // The erase list is what separates readable from held sectors, which is why suspending must
    // not clear it.
    if (!erasing(address)) return read_array(address);
    std::uint8_t value = faults.random_status_bits ? random_byte() : 0;
    // Uses the DQ6 level without flipping it, unlike read_status. Software sees two equal reads
    // and knows that the erase is held rather than running.
    value = static_cast<std::uint8_t>((value & ~model.status_bits) | DQ7 | toggle);
    if ((model.status_bits & DQ2) != 0) {
        dq2_toggle ^= DQ2;
        value |= dq2_toggle;
    }
    return value;
}

// Settles first, so a write that arrives after an operation's end is decoded as a fresh command
// and not swallowed as one written while busy. Writes during the power-up inhibit time are
// dropped, but the timers have still moved on.
void FlashChip::State::write(std::uint32_t address, std::uint8_t data, std::uint64_t now) {
    settle(now);
    if (now < inhibit_until_us) return;
    switch (mode) {
        case Mode::Busy:
            if (data == ERASE_SUSPEND_COMMAND && sector_erase_running && model.erase_suspend) {
                // Cannot go below zero: settle has already completed anything due by now. An erase
                // ending at 25000 and suspended at 10000 has 15000 us left; resumed at 40000, it
                // ends at 55000.
                suspended_remaining_us = busy_until_us - now;
                mode = Mode::EraseSuspended;
            }
            return;  // any other command written during an internal operation is ignored
        case Mode::Hung:
            return;
        case Mode::EraseSuspended:
            // Resume needs no unlock cycles and is taken at any address. Other writes, programs
            // included, are ignored while the erase is held.
            if (data == SECTOR_ERASE_COMMAND) {
                busy_until_us = now + suspended_remaining_us;
                mode = Mode::Busy;
            }
            return;
        case Mode::TimedOut:
            // Only a reset leaves the time-out state (single F0h or the sequence ending in it).
            if (data == RESET_COMMAND) reset_command();
            return;
        case Mode::EraseWindow:
            // A further 30h queues its sector and restarts the window; a suspend ends the window
            // and holds the erase at once; anything else aborts the erase before it has begun,
            // leaving the array untouched.
            if (data == ERASE_SUSPEND_COMMAND && model.erase_suspend) {
                begin_erase(now, model.sector_erase, true);
                // begin_erase may not have left a running sector erase: with all queued sectors
                // protected, a time-out due or a hang fault, there is nothing to hold and the part
                // stays as begin_erase left it.
                if (mode == Mode::Busy && sector_erase_running) {
                    suspended_remaining_us = busy_until_us - now;
                    mode = Mode::EraseSuspended;
                }
            } else if (data == SECTOR_ERASE_COMMAND) {
                const Range sector = sector_at(address);
                // A sector already queued is not added again, because begin_erase multiplies the
                // time by the length of the list. The window restarts even when nothing was added.
                if (model.blocks[run_index(address)].erase == BlockErase::Sector &&
                    std::none_of(erase_ranges.begin(), erase_ranges.end(),
                                 [&](const Range& r) { return r.start == sector.start; })) {
                    erase_ranges.push_back(sector);
                }
                window_end_us = now + model.erase_window_us;
            } else {
                // The write that aborts is used up here; it does not also count as the first cycle
                // of a new sequence.
                erase_ranges.clear();
                mode = Mode::ReadArray;
                cycle = Cycle::Idle;
            }
            return;
        case Mode::PageLoad:
            load_byte(address, data, now);
            return;
        case Mode::ReadArray:
        case Mode::Autoselect:
            decode(address, data, now);
            return;
    }
}

// Takes one write and moves the sequence on by one cycle. A write that does not fit sends the
// decoder back to Idle and is itself dropped, so the caller has to begin again with AAh. Commands
// finish here or pass to the method that starts the operation.
void FlashChip::State::decode(std::uint32_t address, std::uint8_t data, std::uint64_t now) {
    // AMIC: a command cycle that comes too late is not part of the sequence.
    if (cycle != Cycle::Idle && model.command_gap_max_us != 0 &&
        now - last_cycle_us > model.command_gap_max_us) {
        cycle = Cycle::Idle;
    }
    last_cycle_us = now;
    const std::uint32_t command_address = address & model.command_address_mask;
    const bool at_5555 = command_address == command_5555;
    const bool at_2aaa = command_address == command_2aaa;
    const bool id_mode = mode == Mode::Autoselect;

    switch (cycle) {
        case Cycle::Idle:
            // The unlock test comes first, so AAh at 5555h opens a sequence even on a page-write
            // part that takes plain data writes.
            if (at_5555 && data == 0xAA) {
                cycle = Cycle::Unlock1;
            } else if (data == RESET_COMMAND && (model.id_exit & ID_EXIT_SINGLE_F0) != 0) {
                reset_command();
            } else if (!id_mode && model.program_method == ProgramMethod::PageWrite) {
                unprefixed_write(address, data, now);
            }
            return;
        case Cycle::Unlock1:
            cycle = at_2aaa && data == 0x55 ? Cycle::Unlock2 : Cycle::Idle;
            return;
        case Cycle::Unlock2:
            // Set to Idle before the command byte is looked at, so each early return leaves the
            // decoder ready; commands with more cycles to come set it again.
            cycle = Cycle::Idle;
            if (!at_5555) {
                invalid_command();
                return;
            }
            switch (data) {
                case 0x90:
                    if ((model.id_entry & ID_ENTRY_THREE_BYTE) != 0 && !faults.ignores_id_entry) {
                        mode = Mode::Autoselect;
                        id_entered_us = now;
                    }
                    return;
                case RESET_COMMAND:
                    reset_command();
                    return;
                case 0xA0:
                    if (id_mode) return;
                    if (model.program_method == ProgramMethod::ByteProgram) {
                        cycle = Cycle::ProgramData;
                    } else {
                        if (model.sdp == SdpRule::Optional)
                            sdp_on = true;  // the prefix enables SDP
                        // The prefix alone starts the byte-load timer. If no byte follows in time,
                        // commit_page finds nothing loaded and goes back to reading the array.
                        begin_page_load(now);
                    }
                    return;
                case 0x80:
                    cycle = Cycle::Setup;
                    return;
                default:
                    invalid_command();
                    return;
            }
        case Cycle::ProgramData:
            cycle = Cycle::Idle;
            program_byte(address, data, now);
            return;
        case Cycle::Setup:
            cycle = at_5555 && data == 0xAA ? Cycle::SetupUnlock1 : Cycle::Idle;
            return;
        case Cycle::SetupUnlock1:
            cycle = at_2aaa && data == 0x55 ? Cycle::SetupUnlock2 : Cycle::Idle;
            return;
        case Cycle::SetupUnlock2:
            cycle = Cycle::Idle;
            // Must come before the 5555h check, because the last cycle of a sector erase carries
            // the sector's address. A typical time of zero marks a part without sector erase, for
            // which 30h is then treated like any other command byte.
            if (data == SECTOR_ERASE_COMMAND && !id_mode && model.sector_erase.typical_us != 0) {
                sector_erase(address, now);
                return;
            }
            if (!at_5555) {
                invalid_command();
                return;
            }
            switch (data) {
                case 0x10:
                    if (!id_mode) chip_erase(now);
                    return;
                case 0x60:
                    if ((model.id_entry & ID_ENTRY_SIX_BYTE) != 0) {
                        mode = Mode::Autoselect;
                        id_entered_us = now;
                    }
                    return;
                case 0x20:
                    if (model.sdp == SdpRule::Optional) sdp_on = false;
                    return;
                case 0x40:
                    if (model.lock_command == LockCommand::SixCycle) {
                        // No block address can be given in six cycles, so the "no address" value
                        // is passed to mean every lockable block.
                        lock_command(NO_FAULT_ADDRESS);
                    } else if (model.lock_command == LockCommand::SevenCycle) {
                        cycle = Cycle::LockSelect;
                    }
                    return;
                default:
                    invalid_command();
                    return;
            }
        case Cycle::LockSelect:
            cycle = Cycle::Idle;
            lock_command(address);
            return;
    }
}

// Parts that have no reset command take an unknown command as one.
void FlashChip::State::invalid_command() {
    if (mode == Mode::Autoselect && (model.id_exit & ID_EXIT_INVALID_COMMAND) != 0) {
        mode = Mode::ReadArray;
    }
}

void FlashChip::State::reset_command() {
    cycle = Cycle::Idle;
    // The part now answers with erase status until power-up. The outcome is set to NoChange so
    // that a later power_up does not spoil bytes on behalf of an operation long finished.
    if (faults.stuck_busy_after_reset) {
        outcome = Outcome::NoChange;
        erase_status = true;
        erase_ranges.clear();
        mode = Mode::Hung;
        return;
    }
    mode = Mode::ReadArray;
}

// Common start of internal operations. Callers fill in the poll, status and result fields first.
// sector_erase_running is cleared here, so begin_erase can set it only after this call. The time
// counts from at, which may lie before the present when settle is catching up.
void FlashChip::State::start_busy(Outcome kind, std::uint64_t at, std::uint64_t busy_us) {
    outcome = kind;
    sector_erase_running = false;
    busy_until_us = at + busy_us;
    mode = Mode::Busy;
    ++operations;
    if (kind == Outcome::Erase) ++erases;
    if (kind == Outcome::Program || kind == Outcome::PageWrite) ++programs;
    // The outcome stays as it was, so a power cut during the hang still leaves the affected bytes
    // indeterminate. Dropping times_out keeps the hang from counting as a DQ5 time-out.
    if (faults.hang_operation != 0 && operations == faults.hang_operation) {
        times_out = false;
        mode = Mode::Hung;
    }
}

void FlashChip::State::complete() {
    // Returns before the erase list is cleared, because status reads in TimedOut still use it to
    // toggle DQ2.
    if (times_out) {
        times_out = false;
        mode = Mode::TimedOut;
        return;
    }
    switch (outcome) {
        case Outcome::Program:
            array[program_address] = program_result;
            break;
        case Outcome::PageWrite:
            std::copy(page_data.begin(), page_data.end(), array.begin() + page_base);
            break;
        case Outcome::Erase:
            for (const Range& range : erase_ranges) {
                std::fill(array.begin() + range.start, array.begin() + range.end, 0xFF);
            }
            // Two bytes stay at 00h: the chosen address and the first byte of its sector. This
            // runs after the fill, which would otherwise wipe them out, and only if the erase
            // covered the address.
            if (faults.erase_leaves_address != NO_FAULT_ADDRESS) {
                const std::uint32_t stuck = faults.erase_leaves_address & size_mask;
                for (const Range& range : erase_ranges) {
                    if (range.holds(stuck)) {
                        array[stuck] = 0x00;
                        array[sector_at(stuck).start] = 0x00;
                    }
                }
            }
            break;
        case Outcome::NoChange:
            break;
    }
    erase_ranges.clear();
    mode = Mode::ReadArray;
    // Applies after every completed operation, those that changed nothing included, and holds for
    // the next array read.
    if (faults.early_dq7) {
        early_read_pending = true;
        refresh_slow_reads();
    }
}

// Programming can only turn 1 bits into 0. Writing 3Ch over F0h asks for two bits (0Ch) to go back
// to 1: a part with DQ5 runs to its maximum time and reports a time-out, one without it ends
// normally with 30h in the array.
void FlashChip::State::program_byte(std::uint32_t address, std::uint8_t data, std::uint64_t now) {
    erase_status = false;
    poll_address = address;
    poll_data = data;
    times_out = false;
    // Comes before program_fails, so that attempts on a protected byte do not use up the limited
    // number of failures.
    if (is_protected(address)) {
        start_busy(Outcome::NoChange, now, PROTECTED_PROGRAM_BUSY_US);
        return;
    }
    const std::uint8_t old = array[address];
    const bool fails = program_fails(address);
    const bool zero_to_one = (data & ~old) != 0;
    program_address = address;
    if ((model.status_bits & DQ5) != 0 && (fails || zero_to_one)) {
        // The embedded algorithm keeps pulsing until its limit, then reports DQ5.
        times_out = true;
        start_busy(Outcome::NoChange, now, maximum(model.program));
        return;
    }
    program_result = fails ? old : static_cast<std::uint8_t>(old & data);
    start_busy(Outcome::Program, now, duration(model.program));
}

// Not a plain query: each true answer under a limit counts as one failed attempt, so call it once
// per attempt. With a limit of 2 the first two attempts fail and the third works; a limit of 0
// means that it fails every time.
bool FlashChip::State::program_fails(std::uint32_t address) {
    if (faults.program_fail_address == NO_FAULT_ADDRESS ||
        (faults.program_fail_address & size_mask) != address) {
        return false;
    }
    if (faults.program_fail_times == 0) return true;
    if (failed_programs >= faults.program_fail_times) return false;
    ++failed_programs;
    return true;
}

void FlashChip::State::begin_page_load(std::uint64_t now) {
    mode = Mode::PageLoad;
    // Stale bytes in page_data do no harm, since the cleared page_loaded flags make commit_page
    // overwrite them.
    loaded_count = 0;
    load_deadline_us = now + model.byte_load_us;
    std::fill(page_loaded.begin(), page_loaded.end(), false);
}

void FlashChip::State::unprefixed_write(std::uint32_t address, std::uint8_t data,
                                        std::uint64_t now) {
    if (sdp_on) {
        // Atmel: the blocked load still runs the write timers; the others ignore it.
        if (model.sdp_blocked_busy_us != 0) {
            erase_status = false;
            poll_address = address;
            poll_data = data;
            times_out = false;
            // Status polls as after a real write, but the outcome leaves the array as it was.
            start_busy(Outcome::NoChange, now, model.sdp_blocked_busy_us);
        }
        return;
    }
    begin_page_load(now);
    load_byte(address, data, now);
}

// The first byte picks the page. With 128-byte pages, address 1234h gives page 1200h and offset
// 34h. Every accepted byte restarts the timer and becomes the one to poll; a byte loaded twice
// keeps its last value.
void FlashChip::State::load_byte(std::uint32_t address, std::uint8_t data, std::uint64_t now) {
    const std::uint32_t page = address & ~static_cast<std::uint32_t>(model.page_size - 1);
    if (loaded_count == 0) {
        page_base = page;
    } else if (page != page_base) {
        // The page address must hold for the whole load: a byte of another page ends it.
        commit_page(now);
        return;
    }
    page_data[address - page_base] = data;
    page_loaded[address - page_base] = true;
    ++loaded_count;
    poll_address = address;
    poll_data = data;
    load_deadline_us = now + model.byte_load_us;
    if (faults.page_commit_after != 0 && loaded_count >= faults.page_commit_after) {
        commit_page(now);
    }
}

void FlashChip::State::commit_page(std::uint64_t at) {
    // Nothing loaded or a protected page: back to array reads at once, with no busy time and
    // nothing counted.
    if (loaded_count == 0 || is_protected(page_base)) {
        mode = Mode::ReadArray;
        return;
    }
    // The internal erase leaves unloaded bytes at FFh; Atmel only promises "indeterminate".
    const bool random_fill = faults.unloaded_bytes_random && model.unloaded_may_be_indeterminate;
    for (std::size_t i = 0; i < page_data.size(); ++i) {
        if (!page_loaded[i]) page_data[i] = random_fill ? random_byte() : 0xFF;
    }
    const std::uint32_t failing = faults.program_fail_address & size_mask;
    // With the fault unset the masked address may still fall inside this page; program_fails
    // checks the unmasked value and answers false. It is called last so that pages without the
    // failing byte do not use up a failure.
    if (failing >= page_base && failing < page_base + model.page_size && program_fails(failing)) {
        page_data[failing - page_base] = 0xFF;  // erased by the cycle, never programmed
    }
    erase_status = false;
    times_out = false;
    start_busy(Outcome::PageWrite, at, duration(model.program));
}

// Queues the first sector. Parts with a window wait there for more, and settle starts the erase
// when it closes; the others begin at once.
void FlashChip::State::sector_erase(std::uint32_t address, std::uint64_t now) {
    if (model.blocks[run_index(address)].erase != BlockErase::Sector) return;  // ignored
    erase_ranges.clear();
    erase_ranges.push_back(sector_at(address));
    erase_status = true;
    if (model.erase_window_us != 0) {
        mode = Mode::EraseWindow;
        window_end_us = now + model.erase_window_us;
        return;
    }
    begin_erase(now, model.sector_erase, true);
}

// Drops protected ranges, then works out how long the rest takes. Testing the start of a range is
// enough, since a range is either one sector or a piece that chip_erase has already trimmed.
// Sector erases take time per sector: three queued at 25000 us with one protected last 50000 us. A
// chip erase takes its time once.
void FlashChip::State::begin_erase(std::uint64_t at, BusyTime time, bool per_sector) {
    erase_ranges.erase(std::remove_if(erase_ranges.begin(), erase_ranges.end(),
                                      [this](const Range& r) { return is_protected(r.start); }),
                       erase_ranges.end());
    erase_status = true;
    times_out = false;
    if (erase_ranges.empty()) {
        start_busy(Outcome::NoChange, at, PROTECTED_ERASE_BUSY_US);
        return;
    }
    if (faults.erase_timeout_address != NO_FAULT_ADDRESS && (model.status_bits & DQ5) != 0) {
        const std::uint32_t failing = faults.erase_timeout_address & size_mask;
        // One failing sector makes the whole operation end in DQ5, with none of the queued sectors
        // erased.
        times_out = std::any_of(erase_ranges.begin(), erase_ranges.end(),
                                [failing](const Range& r) { return r.holds(failing); });
    }
    const std::uint64_t each = times_out ? maximum(time) : duration(time);
    const std::uint64_t sectors = per_sector ? erase_ranges.size() : 1U;
    start_busy(times_out ? Outcome::NoChange : Outcome::Erase, at, each * sectors);
    sector_erase_running = per_sector && !times_out;
}

// A refusal leaves the part reading as array, with no status to poll.
void FlashChip::State::chip_erase(std::uint64_t now) {
    if (model.chip_erase_refused_when_locked &&
        std::any_of(run_locked.begin(), run_locked.end(), [](bool locked) { return locked; })) {
        return;
    }
    // Locked or protected blocks are skipped; the rest are erased.
    erase_ranges.clear();
    for (std::size_t i = 0; i < model.blocks.size(); ++i) {
        if (run_locked[i]) continue;
        const ChipBlock& block = model.blocks[i];
        Range range{block.start, block.end()};
        // Cuts the protected sector out of its block. A block 0 to 10000h with 4000h to 8000h
        // protected leaves 0 to 4000h and 8000h to 10000h; a piece that would be empty is not
        // added.
        if (protected_sector.start < protected_sector.end && range.holds(protected_sector.start)) {
            if (range.start < protected_sector.start)
                erase_ranges.push_back({range.start, protected_sector.start});
            if (protected_sector.end < range.end)
                erase_ranges.push_back({protected_sector.end, range.end});
        } else {
            erase_ranges.push_back(range);
        }
    }
    begin_erase(now, model.chip_erase, false);
}

// Takes effect at once, with no busy time. Blocks that are not lockable are passed over even when
// the address names them.
void FlashChip::State::lock_command(std::uint32_t address) {
    for (std::size_t i = 0; i < model.blocks.size(); ++i) {
        const ChipBlock& block = model.blocks[i];
        if (block.lock != BlockLock::Lockable) continue;
        if (address == NO_FAULT_ADDRESS || (address >= block.start && address < block.end())) {
            run_locked[i] = true;
        }
    }
}

// Settling first matters: an operation that was due to end before the power cut keeps its result.
// A page still loading or an erase window still open is dropped with the array untouched. SDP and
// block locks are kept.
void FlashChip::State::power_up(std::uint64_t now) {
    settle(now);
    if (mode == Mode::Busy || mode == Mode::Hung || mode == Mode::EraseSuspended) {
        // Cut off mid-operation: what it was changing is left indeterminate.
        switch (outcome) {
            case Outcome::Program:
                // ANDed with the old value because a program cut short may have cleared some bits
                // but cannot have set one.
                array[program_address] =
                    static_cast<std::uint8_t>(array[program_address] & random_byte());
                break;
            case Outcome::PageWrite:
                for (std::uint32_t i = 0; i < model.page_size; ++i)
                    array[page_base + i] = random_byte();
                break;
            case Outcome::Erase:
                for (const Range& range : erase_ranges) {
                    for (std::uint32_t a = range.start; a < range.end; ++a)
                        array[a] = random_byte();
                }
                break;
            case Outcome::NoChange:
                break;
        }
    }
    erase_ranges.clear();
    mode = Mode::ReadArray;
    cycle = Cycle::Idle;
    times_out = false;
    early_read_pending = false;
    inhibit_until_us = now + model.power_up_inhibit_us;
    refresh_slow_reads();
    start_busy_at_power_up(now);
}

// Every part returns a status byte, not array data, while an internal operation runs, and
// ignores commands meanwhile (its erase suspend aside): here an operation the part was left
// with, reported as an erase is (DQ7 0, DQ6 toggling on every read, DQ3 and DQ2 where the
// family has them), changing no byte.
void FlashChip::State::start_busy_at_power_up(std::uint64_t now) {
    // Sets the state directly instead of going through start_busy, so this operation is not
    // counted and does not shift the number used by hang_operation.
    if (!faults.answers_status) return;
    outcome = Outcome::NoChange;
    erase_status = true;
    sector_erase_running = false;
    // Covers the whole array, so DQ2 toggles at every address on parts that have it.
    erase_ranges.assign(1, Range{0, static_cast<std::uint32_t>(array.size())});
    // Zero means without end: the part then answers status until the next power-up, which starts
    // the same state again.
    if (faults.answers_status_us == 0) {
        mode = Mode::Hung;
    } else {
        busy_until_us = now + faults.answers_status_us;
        mode = Mode::Busy;
    }
}

FlashChip::FlashChip(const ChipModel& model, const ChipFaults& faults, std::uint64_t seed,
                     ChipTiming timing)
    : state_(std::make_unique<State>(model, faults, seed, timing)) {}

// Defaulted here, where State is a complete type, as destroying it requires. After a move the
// source holds no state and may only be destroyed or assigned to.
FlashChip::~FlashChip() = default;
FlashChip::FlashChip(FlashChip&&) noexcept = default;
FlashChip& FlashChip::operator=(FlashChip&&) noexcept = default;

// Hot, as the rest of the per-access path (see SimMachine::port_in8).
[[gnu::hot]] std::uint8_t FlashChip::read(std::uint32_t address, std::uint64_t now_us) {
    State& s = *state_;
    const std::uint32_t a = address & s.size_mask;
    // An idle part with no read fault is a plain memory.
    if (s.mode == Mode::ReadArray && !s.slow_reads) return s.array[a];
    return s.read_slow(a, now_us);
}

[[gnu::hot]] void FlashChip::write(std::uint32_t address, std::uint8_t data, std::uint64_t now_us) {
    state_->write(address & state_->size_mask, data, now_us);
}

// A view of the live array: writing through it bypasses commands, locks and timers. It does not
// settle, so an operation that has run out shows here only after a read, write, busy or power_up
// has carried it out.
std::span<std::uint8_t> FlashChip::contents() {
    return state_->array;
}
std::span<const std::uint8_t> FlashChip::contents() const {
    return state_->array;
}
const ChipModel& FlashChip::model() const {
    return state_->model;
}

void FlashChip::power_up(std::uint64_t now_us) {
    state_->power_up(now_us);
}

// Settles first, so it can complete an operation and is not const. A page still being loaded does
// not count as busy, while an open erase window, a suspended erase and a time-out waiting for its
// reset do.
bool FlashChip::busy(std::uint64_t now_us) {
    state_->settle(now_us);
    const Mode mode = state_->mode;
    return mode == Mode::Busy || mode == Mode::EraseWindow || mode == Mode::TimedOut ||
           mode == Mode::Hung || mode == Mode::EraseSuspended;
}

// Counts erase operations, not sectors. Those that found every range protected or were bound to
// time out are left out; one that hangs is counted.
std::uint32_t FlashChip::erases_started() const {
    return state_->erases;
}

// A page write counts as one. Programs on protected bytes and those ending in DQ5 are not counted,
// as they start with the NoChange outcome.
std::uint32_t FlashChip::programs_started() const {
    return state_->programs;
}

bool FlashChip::sdp_enabled() const {
    return state_->sdp_on;
}

// True for a locked block as well as for the single protected sector, the same test that
// programming and erasing use.
bool FlashChip::block_locked(std::uint32_t address) const {
    return state_->is_protected(address & state_->size_mask);
}

}  // namespace odflash::sim
