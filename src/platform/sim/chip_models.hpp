#pragma once
// Data-sheet models of the flash parts a drive of this model may carry: identity, real size and
// block layout, program method, busy times and the behaviour of the part's family. The simulated
// chip is driven entirely by one row of this table, so a wrong figure in the tool meets the real
// part's answer.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace odflash::sim {

// The nine behaviour families of the parts.
enum class ChipFamily : std::uint8_t {
    AmdEmbedded,  // AMD embedded algorithms: DQ7/DQ6/DQ5/DQ3(/DQ2), 50 us sector-erase window
    SstByte,      // SST multi-purpose flash, uniform 4 KiB sectors, DQ7/DQ6 only
    SstPage,      // SST page-write EEPROM, 128-byte pages with internal erase, JEDEC SDP
    WinbondPage,  // Winbond page-write flash, 128-byte pages, 200 us byte-load timer
    AtmelPage,    // Atmel AT29 sector program, 128-byte sectors, 150 us byte-load timer
    AtmelBoot,    // Atmel AT49F byte program with boot-block lockout, 10 s chip erase
    WinbondBoot,  // Winbond W49F002U byte program, boot block not sector-erasable
    PmcBoot,      // PMC Pm29F002T boot-block part, software lockout, fast erase
    MoselBoot,    // Mosel Vitelic / SyncMOS 512-byte sectors, hardware-locked boot block
};

enum class ProgramMethod : std::uint8_t {
    ByteProgram,  // AA/55/A0 then one byte; only clears bits
    PageWrite,    // a page load, then an internal erase and program of the whole page
};

enum class BlockKind : std::uint8_t { Main, Parameter, Boot };

enum class BlockErase : std::uint8_t {
    Sector,    // each sector of the run answers the six-cycle sector erase
    ChipOnly,  // only a chip erase (or a page write) changes it
};

enum class BlockLock : std::uint8_t {
    Fixed,     // no software lockout; may still be protected in hardware (a fault)
    Lockable,  // the boot-block lockout command applies to it
};

// A run of equal erase sectors of one kind, in address order.
struct ChipBlock {
    std::uint32_t start;
    std::uint32_t sector_size;
    std::uint32_t sector_count;
    BlockKind kind;
    BlockErase erase;
    BlockLock lock = BlockLock::Fixed;
    // Where ID mode shows the lock or protect state, as an offset into a sector.
    std::uint32_t lock_status_offset = 2;

    constexpr std::uint32_t size() const { return sector_size * sector_count; }
    constexpr std::uint32_t end() const { return start + size(); }
};

// Busy time of one internal operation, microseconds.
struct BusyTime {
    std::uint32_t typical_us;
    std::uint32_t maximum_us;
};

enum class SdpRule : std::uint8_t {
    PerCommand,  // byte-program parts: the unlock prefix is part of every program command
    Optional,    // page parts: off when shipped; the first prefixed load turns it on for good
    Always,      // page parts that accept only prefixed loads
};

// Bits a family defines while busy; the rest are undefined.
inline constexpr std::uint8_t DQ7 = 0x80;  // data polling: complement of the data's bit 7
inline constexpr std::uint8_t DQ6 = 0x40;  // toggles on every read while busy
inline constexpr std::uint8_t DQ5 = 0x20;  // internal time limit exceeded (AMD style)
inline constexpr std::uint8_t DQ3 = 0x08;  // sector-erase window over (AMD style)
inline constexpr std::uint8_t DQ2 = 0x04;  // toggles on reads inside an erasing sector

// Accepted ways in and out of the identification (autoselect) mode.
inline constexpr std::uint8_t ID_ENTRY_THREE_BYTE = 0x01;      // AA/55/90
inline constexpr std::uint8_t ID_ENTRY_SIX_BYTE = 0x02;        // AA/55/80/AA/55/60
inline constexpr std::uint8_t ID_EXIT_THREE_BYTE = 0x01;       // AA/55/F0
inline constexpr std::uint8_t ID_EXIT_SINGLE_F0 = 0x02;        // F0 at any address
inline constexpr std::uint8_t ID_EXIT_INVALID_COMMAND = 0x04;  // any unknown third cycle (Mosel)

enum class LockCommand : std::uint8_t {
    None,        // no software lockout
    SixCycle,    // AA/55/80/AA/55/40 locks the part's lockable block(s)
    SevenCycle,  // as SixCycle, then a write inside the boot block to lock picks it
};

enum class LockStatusStyle : std::uint8_t {
    ProtectBit,   // 01h protected, 00h not (AMD sector-protect verify)
    LockoutByte,  // FFh locked, FEh unlocked (Atmel / Winbond boot-block detection)
};

struct ChipModel {
    std::string_view name;
    std::string_view alias;  // another marking of the same part, or empty
    std::uint8_t maker_id;
    std::uint8_t device_id;
    ChipFamily family;
    std::uint32_t size_bytes;
    std::span<const ChipBlock> blocks;
    ProgramMethod program_method;
    std::uint16_t page_size;     // page-write parts; 0 for byte program
    std::uint16_t byte_load_us;  // page load stays open while bytes come closer than this
    BusyTime program;            // a byte program, or a page write cycle (tWC)
    BusyTime sector_erase;       // per sector; zero where the part has none
    BusyTime chip_erase;
    std::uint8_t status_bits;            // DQ7|DQ6 plus DQ5/DQ3/DQ2 where the family has them
    std::uint16_t command_address_mask;  // 7FFFh (A14-A0) or 7FFh ("2AA" parts, A10-A0)
    SdpRule sdp;
    std::uint8_t id_entry;  // ID_ENTRY_* forms accepted
    std::uint8_t id_exit;   // ID_EXIT_* forms accepted
    LockCommand lock_command;
    LockStatusStyle lock_status;
    std::uint8_t continuation_id;         // read at ID offset 3 (AMIC bank prefix 7Fh); 0 none
    std::uint16_t erase_window_us;        // AMD-style sector-erase queueing window; 0 none
    std::uint16_t command_gap_max_us;     // longest pause between command cycles; 0 no limit
    std::uint16_t sdp_blocked_busy_us;    // busy after an unprefixed load under SDP; 0 ignored
    std::uint16_t power_up_inhibit_us;    // writes ignored this long after power-up
    bool chip_erase_refused_when_locked;  // W29C020C: any lockout disables chip erase
    bool poll_any_address;                // data polling at every address while busy (AT29)
    bool erase_suspend;                   // B0h suspends a sector erase, 30h resumes (AMD style)
    bool unloaded_may_be_indeterminate;   // the data sheet calls unloaded page bytes indeterminate
};

// The layout covers the part from 0 to its size with no gap or overlap, the size is a power of
// two, and a page part's pages fit.
constexpr bool chip_layout_is_sound(const ChipModel& model) {
    if (model.size_bytes == 0 || (model.size_bytes & (model.size_bytes - 1)) != 0) return false;
    if (model.blocks.empty()) return false;
    std::uint32_t next = 0;
    for (const ChipBlock& block : model.blocks) {
        if (block.start != next || block.sector_size == 0 || block.sector_count == 0) return false;
        if (block.lock_status_offset >= block.sector_size) return false;
        next = block.end();
    }
    if (next != model.size_bytes) return false;
    if (model.program_method == ProgramMethod::PageWrite) {
        if (model.page_size == 0 || model.size_bytes % model.page_size != 0) return false;
        if (model.byte_load_us == 0) return false;
    }
    return true;
}

// Every model, in the order of the parts' list, then the W29EE011P marking and the unknown part.
std::span<const ChipModel> chip_models();

// A part name or its alias (any case), or "maker:device" in hex ("bf:b5"); nullptr if none.
const ChipModel* find_chip_model(std::string_view name_or_ids);

// A part with ids no table knows, behaving like an SST39SF010.
ChipModel make_unknown_chip_model(std::uint8_t maker_id, std::uint8_t device_id);

// What --chip takes: a known part by name or ids, or the unknown part for unknown "maker:device".
std::optional<ChipModel> chip_model_for(std::string_view name_or_ids);

// The block holding an address (already reduced to the part's size).
const ChipBlock& block_at(const ChipModel& model, std::uint32_t address);

}  // namespace odflash::sim
