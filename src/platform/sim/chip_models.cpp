/*
 * Holds the table of simulated flash parts and answers lookups in it by name, alias or
 * "maker:device" ids. Each row is built at compile time: part() starts from common byte-program
 * defaults, lays the family's behaviour over them, then applies the part's own quirks. Rows point
 * at shared block layouts, and static assertions stop the build if a layout and its part's size
 * disagree. Lookups hand out pointers into the constant table, while an unlisted id pair gets its
 * own copy of the UNKNOWN row with the ids replaced. Nothing here changes at run time, so calls
 * may come in any order.
 */
#include "platform/sim/chip_models.hpp"

#include <array>
#include <cstdio>

#include "platform/ascii_text.hpp"

namespace odflash::sim {
namespace {

constexpr std::uint32_t KiB = 1024;

using K = BlockKind;
using E = BlockErase;
using L = BlockLock;

// Block layouts, in address order, from the parts' data sheets.
constexpr std::array WHOLE_64K = {ChipBlock{0x00000, 64 * KiB, 1, K::Main, E::ChipOnly}};
// The rows using the whole-chip layouts are all page-write parts, so anything smaller than the
// chip is changed by rewriting pages, not by a sector erase.
constexpr std::array WHOLE_128K = {ChipBlock{0x00000, 128 * KiB, 1, K::Main, E::ChipOnly}};
// AT29C010A and W29C020C: an 8 KiB lockable boot block at each end; the upper one shows its lock
// state at its address ...FFF2h.
constexpr std::array AT29C010A_BLOCKS = {
    ChipBlock{0x00000, 8 * KiB, 1, K::Boot, E::ChipOnly, L::Lockable},
    ChipBlock{0x02000, 112 * KiB, 1, K::Main, E::ChipOnly},
    ChipBlock{0x1E000, 8 * KiB, 1, K::Boot, E::ChipOnly, L::Lockable, 0x1FF2},
};
// The lock offset counts from the start of the sector, so 1FF2h serves this part as well as the
// smaller AT29C010A: 3E000h + 1FF2h = 3FFF2h. The lower boot block keeps the default offset 2 and
// shows its state at 00002h.
constexpr std::array W29C020C_BLOCKS = {
    ChipBlock{0x00000, 8 * KiB, 1, K::Boot, E::ChipOnly, L::Lockable},
    ChipBlock{0x02000, 240 * KiB, 1, K::Main, E::ChipOnly},
    ChipBlock{0x3E000, 8 * KiB, 1, K::Boot, E::ChipOnly, L::Lockable, 0x1FF2},
};
// A run with a count above 1 holds that many separately erasable sectors. Each start must equal
// the previous run's end: two 8 KiB sectors from 18000h end at 1C000h, where the 4 KiB pair
// begins.
constexpr std::array MX29F001T_BLOCKS = {
    ChipBlock{0x00000, 64 * KiB, 1, K::Main, E::Sector},
    ChipBlock{0x10000, 32 * KiB, 1, K::Main, E::Sector},
    ChipBlock{0x18000, 8 * KiB, 2, K::Parameter, E::Sector},
    ChipBlock{0x1C000, 4 * KiB, 2, K::Parameter, E::Sector},
    ChipBlock{0x1E000, 8 * KiB, 1, K::Boot, E::Sector},
};
// The same runs as the T part in reverse order, which puts the boot block at address 0.
constexpr std::array MX29F001B_BLOCKS = {
    ChipBlock{0x00000, 8 * KiB, 1, K::Boot, E::Sector},
    ChipBlock{0x02000, 4 * KiB, 2, K::Parameter, E::Sector},
    ChipBlock{0x04000, 8 * KiB, 2, K::Parameter, E::Sector},
    ChipBlock{0x08000, 32 * KiB, 1, K::Main, E::Sector},
    ChipBlock{0x10000, 64 * KiB, 1, K::Main, E::Sector},
};
constexpr std::array SST_64K_BLOCKS = {ChipBlock{0x00000, 4 * KiB, 16, K::Main, E::Sector}};
constexpr std::array SST_128K_BLOCKS = {ChipBlock{0x00000, 4 * KiB, 32, K::Main, E::Sector}};
constexpr std::array SST_256K_BLOCKS = {ChipBlock{0x00000, 4 * KiB, 64, K::Main, E::Sector}};
// Mosel/SyncMOS: 512-byte sectors; the boot block is 8 KiB on the 1-Mbit parts, 16 KiB on the
// 2-Mbit ones (the siblings' sizes), locked only with high voltage.
constexpr std::array V29C51001T_BLOCKS = {
    ChipBlock{0x00000, 512, 240, K::Main, E::Sector},
    ChipBlock{0x1E000, 512, 16, K::Boot, E::Sector},
};
// 16 sectors of 512 bytes make the 8 KiB boot block, so the main run starts at 2000h. The boot
// sectors are marked as sector-erasable, and their lock stays at the default Fixed because no
// software command applies to them.
constexpr std::array V29C51001B_BLOCKS = {
    ChipBlock{0x00000, 512, 16, K::Boot, E::Sector},
    ChipBlock{0x02000, 512, 240, K::Main, E::Sector},
};
constexpr std::array V29C51002T_BLOCKS = {
    ChipBlock{0x00000, 512, 480, K::Main, E::Sector},
    ChipBlock{0x3C000, 512, 32, K::Boot, E::Sector},
};
constexpr std::array V29C51002B_BLOCKS = {
    ChipBlock{0x00000, 512, 32, K::Boot, E::Sector},
    ChipBlock{0x04000, 512, 480, K::Main, E::Sector},
};
// No block answers a sector erase although the part programs byte by byte. Programming can only
// clear bits, so setting any bit back to 1 takes a chip erase.
constexpr std::array AT49F512_BLOCKS = {
    ChipBlock{0x00000, 8 * KiB, 1, K::Boot, E::ChipOnly, L::Lockable},
    ChipBlock{0x02000, 56 * KiB, 1, K::Main, E::ChipOnly},
};
// Only the boot block is left out of sector erase; changing it back to 1s needs a chip erase,
// which also clears the other blocks.
constexpr std::array AT49F001NT_BLOCKS = {
    ChipBlock{0x00000, 64 * KiB, 1, K::Main, E::Sector},
    ChipBlock{0x10000, 32 * KiB, 1, K::Main, E::Sector},
    ChipBlock{0x18000, 8 * KiB, 2, K::Parameter, E::Sector},
    ChipBlock{0x1C000, 16 * KiB, 1, K::Boot, E::ChipOnly, L::Lockable},
};
constexpr std::array AT49F001N_BLOCKS = {
    ChipBlock{0x00000, 16 * KiB, 1, K::Boot, E::ChipOnly, L::Lockable},
    ChipBlock{0x04000, 8 * KiB, 2, K::Parameter, E::Sector},
    ChipBlock{0x08000, 32 * KiB, 1, K::Main, E::Sector},
    ChipBlock{0x10000, 64 * KiB, 1, K::Main, E::Sector},
};
constexpr std::array AM29F010_BLOCKS = {ChipBlock{0x00000, 16 * KiB, 8, K::Main, E::Sector}};
// The common 2-Mbit top-boot map: 64K x3, 32K, 8K x2, 16K boot (HY29F002T, A29002T).
constexpr std::array TOP_BOOT_2M_BLOCKS = {
    ChipBlock{0x00000, 64 * KiB, 3, K::Main, E::Sector},
    ChipBlock{0x30000, 32 * KiB, 1, K::Main, E::Sector},
    ChipBlock{0x38000, 8 * KiB, 2, K::Parameter, E::Sector},
    ChipBlock{0x3C000, 16 * KiB, 1, K::Boot, E::Sector},
};
// The addresses match W49F002U_BLOCKS, but here the boot block also accepts a sector erase, so the
// two layouts cannot be merged.
constexpr std::array PM29F002T_BLOCKS = {
    ChipBlock{0x00000, 128 * KiB, 1, K::Main, E::Sector},
    ChipBlock{0x20000, 96 * KiB, 1, K::Main, E::Sector},
    ChipBlock{0x38000, 8 * KiB, 2, K::Parameter, E::Sector},
    ChipBlock{0x3C000, 16 * KiB, 1, K::Boot, E::Sector, L::Lockable},
};
// W49F002U: only the main and parameter blocks accept a sector erase.
constexpr std::array W49F002U_BLOCKS = {
    ChipBlock{0x00000, 128 * KiB, 1, K::Main, E::Sector},
    ChipBlock{0x20000, 96 * KiB, 1, K::Main, E::Sector},
    ChipBlock{0x38000, 8 * KiB, 2, K::Parameter, E::Sector},
    ChipBlock{0x3C000, 16 * KiB, 1, K::Boot, E::ChipOnly, L::Lockable},
};

// Per-part differences inside a family.
enum Quirk : std::uint32_t {
    // The values are single bits, so a row can join several with |, as W29C020C does:
    // SEVEN_CYCLE_LOCK | POWER_UP_INHIBIT is 4 + 16 = 20.
    NONE = 0,
    NO_DQ2 = 1 << 0,            // original Am29F010: no DQ2 (and no erase suspend)
    SDP_ALWAYS = 1 << 1,        // page part whose loads always need the prefix
    SEVEN_CYCLE_LOCK = 1 << 2,  // two boot blocks, the lockout's seventh write picks one
    AMIC_GAP = 1 << 3,          // tWPH at most 50 us between command cycles; 7Fh bank prefix
    POWER_UP_INHIBIT = 1 << 4,  // writes ignored about 5 ms after power-up; lockout kills erase
};

// Builds one row in three layers: defaults, family, quirks. Later layers overwrite earlier ones,
// so their order matters. The model keeps only a view of the blocks, so the array passed in must
// live as long as the model; the layouts here are constants at namespace scope.
constexpr ChipModel part(ChipFamily family, std::string_view name, std::string_view alias,
                         std::uint8_t maker, std::uint8_t device, std::uint32_t size,
                         std::span<const ChipBlock> blocks, BusyTime program, BusyTime sector_erase,
                         BusyTime chip_erase, std::uint32_t quirks) {
    // Value initialisation sets every field to zero, and zero means "none" or "no limit" for the
    // timing fields. A family therefore sets only what it has, and byte-program parts keep a page
    // size of 0.
    ChipModel m{};
    m.name = name;
    m.alias = alias;
    m.maker_id = maker;
    m.device_id = device;
    m.family = family;
    m.size_bytes = size;
    m.blocks = blocks;
    m.program = program;
    m.sector_erase = sector_erase;
    m.chip_erase = chip_erase;
    // Defaults describe a plain byte-program part with 15 command address bits, no software
    // lockout and the three-byte ID entry and exit. A family case that leaves a field alone gets
    // these values.
    m.program_method = ProgramMethod::ByteProgram;
    m.status_bits = DQ7 | DQ6;
    m.command_address_mask = 0x7FFF;
    m.sdp = SdpRule::PerCommand;
    m.id_entry = ID_ENTRY_THREE_BYTE;
    m.id_exit = ID_EXIT_THREE_BYTE;
    m.lock_command = LockCommand::None;
    m.lock_status = LockStatusStyle::ProtectBit;
    switch (family) {
        case ChipFamily::AmdEmbedded:
            // With DQ2 the mask is ECh, without it E8h. NO_DQ2 is tested only in this family, so
            // it has no effect on a row of another one.
            m.status_bits = DQ7 | DQ6 | DQ5 | DQ3 | ((quirks & NO_DQ2) != 0 ? 0 : DQ2);
            m.command_address_mask = 0x7FF;
            m.id_exit = ID_EXIT_THREE_BYTE | ID_EXIT_SINGLE_F0;
            m.erase_window_us = 50;
            m.erase_suspend = (quirks & NO_DQ2) == 0;
            break;
        case ChipFamily::SstByte:
            m.id_exit = ID_EXIT_THREE_BYTE | ID_EXIT_SINGLE_F0;
            break;
        case ChipFamily::SstPage:
            // The page size and load time must be set along with PageWrite, since the layout check
            // rejects a page part where either is zero.
            m.program_method = ProgramMethod::PageWrite;
            m.page_size = 128;
            m.byte_load_us = 100;
            m.sdp = SdpRule::Optional;
            m.id_entry = ID_ENTRY_THREE_BYTE | ID_ENTRY_SIX_BYTE;
            break;
        case ChipFamily::WinbondPage:
            m.program_method = ProgramMethod::PageWrite;
            m.page_size = 128;
            m.byte_load_us = 200;
            m.sdp = SdpRule::Optional;
            m.id_entry = ID_ENTRY_THREE_BYTE | ID_ENTRY_SIX_BYTE;
            m.lock_status = LockStatusStyle::LockoutByte;
            break;
        case ChipFamily::AtmelPage:
            m.program_method = ProgramMethod::PageWrite;
            m.page_size = 128;
            m.byte_load_us = 150;
            // The six-byte ID entry is not added for this family, so its parts keep only the
            // three-byte form, unlike the SST and Winbond page parts.
            m.sdp = SdpRule::Optional;
            m.lock_status = LockStatusStyle::LockoutByte;
            m.sdp_blocked_busy_us = 10000;
            m.poll_any_address = true;
            m.unloaded_may_be_indeterminate = true;
            break;
        case ChipFamily::AtmelBoot:
            m.lock_command = LockCommand::SixCycle;
            m.lock_status = LockStatusStyle::LockoutByte;
            break;
        case ChipFamily::WinbondBoot:
            m.id_exit = ID_EXIT_THREE_BYTE | ID_EXIT_SINGLE_F0;
            m.lock_command = LockCommand::SixCycle;
            m.lock_status = LockStatusStyle::LockoutByte;
            break;
        // The lock status style is left at ProtectBit, so a locked boot block reads 01h here, not
        // FFh as on the other two families that take the six-cycle lock command.
        case ChipFamily::PmcBoot:
            m.command_address_mask = 0x7FF;
            m.id_exit = ID_EXIT_THREE_BYTE | ID_EXIT_SINGLE_F0;
            m.lock_command = LockCommand::SixCycle;
            break;
        case ChipFamily::MoselBoot:
            m.id_exit = ID_EXIT_THREE_BYTE | ID_EXIT_INVALID_COMMAND;
            break;
    }
    // Quirks come after the switch because they replace family values: SDP_ALWAYS has to win over
    // the Optional that the page families set, and SEVEN_CYCLE_LOCK over the default of no lock
    // command.
    if ((quirks & SDP_ALWAYS) != 0) m.sdp = SdpRule::Always;
    if ((quirks & SEVEN_CYCLE_LOCK) != 0) m.lock_command = LockCommand::SevenCycle;
    if ((quirks & AMIC_GAP) != 0) {
        m.command_gap_max_us = 50;
        m.continuation_id = 0x7F;
    }
    if ((quirks & POWER_UP_INHIBIT) != 0) {
        m.power_up_inhibit_us = 5000;
        m.chip_erase_refused_when_locked = true;
    }
    return m;
}

using F = ChipFamily;
// For rows whose layout has no sector-erasable block. The layout check does not compare busy times
// with blocks, so the two must be kept in step by hand.
constexpr BusyTime NO_ERASE{0, 0};

// clang-format off
// In the order of the parts' list; then the W29EE011 marking that answers DAh/06h (no data sheet
// found for that code, so it behaves as the W29EE011) and two parts with ids nobody lists: a
// page-write part, which a tool that writes unknown parts page by page can update, and a
// byte-program part, which shows what such a tool does to a part that needs erasing. Busy times
// in microseconds, typical / maximum; where a data sheet gives none, a default in line with
// the family's siblings.
// clang-format off
constexpr std::array CHIP_MODELS = {
    part(F::WinbondPage, "W29EE011", "", 0xDA, 0xC1, 128 * KiB, WHOLE_128K, {5000, 10000}, NO_ERASE, {50000, 50000}, NONE),
    part(F::WinbondPage, "W29C011A", "", 0xDA, 0xC1, 128 * KiB, WHOLE_128K, {5000, 10000}, NO_ERASE, {50000, 50000}, SDP_ALWAYS),
    part(F::WinbondPage, "W29C512A", "W29EE512", 0xDA, 0xC8, 64 * KiB, WHOLE_64K, {5000, 10000}, NO_ERASE, {50000, 50000}, NONE),
    part(F::AtmelPage, "AT29C010A", "", 0x1F, 0xD5, 128 * KiB, AT29C010A_BLOCKS, {5000, 10000}, NO_ERASE, {10000, 20000}, SEVEN_CYCLE_LOCK),
    part(F::AmdEmbedded, "MX29F001T", "", 0xC2, 0x18, 128 * KiB, MX29F001T_BLOCKS, {7, 300}, {1000000, 8000000}, {5000000, 40000000}, NONE),
    part(F::AmdEmbedded, "MX29F001B", "", 0xC2, 0x19, 128 * KiB, MX29F001B_BLOCKS, {7, 300}, {1000000, 8000000}, {5000000, 40000000}, NONE),
    part(F::SstByte, "SST39SF010", "SST39SF010A", 0xBF, 0xB5, 128 * KiB, SST_128K_BLOCKS, {14, 20}, {18000, 25000}, {70000, 100000}, NONE),
    part(F::SstByte, "SST39SF512", "", 0xBF, 0xB4, 64 * KiB, SST_64K_BLOCKS, {20, 30}, {7000, 10000}, {15000, 20000}, NONE),
    part(F::MoselBoot, "V29C51001T", "F29C51001T", 0x40, 0x01, 128 * KiB, V29C51001T_BLOCKS, {10, 20}, {5000, 10000}, {1000000, 2000000}, NONE),
    part(F::MoselBoot, "V29C51001B", "", 0x40, 0xA1, 128 * KiB, V29C51001B_BLOCKS, {10, 20}, {5000, 10000}, {1000000, 2000000}, NONE),
    part(F::AtmelPage, "AT29LV512", "", 0x1F, 0x3D, 64 * KiB, WHOLE_64K, {10000, 20000}, NO_ERASE, {20000, 20000}, SDP_ALWAYS),
    part(F::AtmelBoot, "AT49F512", "", 0x1F, 0x03, 64 * KiB, AT49F512_BLOCKS, {10, 50}, NO_ERASE, {10000000, 10000000}, NONE),
    part(F::AtmelBoot, "AT49F001NT", "", 0x1F, 0x04, 128 * KiB, AT49F001NT_BLOCKS, {10, 50}, {1000000, 10000000}, {10000000, 10000000}, NONE),
    part(F::AtmelBoot, "AT49F001N", "", 0x1F, 0x05, 128 * KiB, AT49F001N_BLOCKS, {10, 50}, {1000000, 10000000}, {10000000, 10000000}, NONE),
    part(F::AtmelPage, "AT29C512", "", 0x1F, 0x5D, 64 * KiB, WHOLE_64K, {5000, 10000}, NO_ERASE, {10000, 20000}, NONE),
    part(F::AmdEmbedded, "AM29F010", "NX29F010", 0x01, 0x20, 128 * KiB, AM29F010_BLOCKS, {7, 300}, {1000000, 8000000}, {8000000, 64000000}, NO_DQ2),
    part(F::SstPage, "SST29EE010", "", 0xBF, 0x07, 128 * KiB, WHOLE_128K, {5000, 10000}, NO_ERASE, {20000, 20000}, NONE),
    part(F::WinbondPage, "W29C020C", "W29C020CP", 0xDA, 0x45, 256 * KiB, W29C020C_BLOCKS, {5000, 10000}, NO_ERASE, {50000, 50000}, SEVEN_CYCLE_LOCK | POWER_UP_INHIBIT),
    part(F::SstByte, "SST39SF020", "SST39SF020A", 0xBF, 0xB6, 256 * KiB, SST_256K_BLOCKS, {14, 20}, {18000, 25000}, {70000, 100000}, NONE),
    part(F::SstByte, "SST39VF010", "", 0xBF, 0xD5, 128 * KiB, SST_128K_BLOCKS, {14, 20}, {18000, 25000}, {70000, 100000}, NONE),
    part(F::SstByte, "SST39VF512", "", 0xBF, 0xD4, 64 * KiB, SST_64K_BLOCKS, {14, 20}, {18000, 25000}, {70000, 100000}, NONE),
    part(F::PmcBoot, "PM29F002T", "", 0x9D, 0x1D, 256 * KiB, PM29F002T_BLOCKS, {12, 50}, {50000, 100000}, {50000, 100000}, NONE),
    part(F::AmdEmbedded, "HY29F002T", "", 0xAD, 0xB0, 256 * KiB, TOP_BOOT_2M_BLOCKS, {7, 300}, {1000000, 8000000}, {7000000, 56000000}, NONE),
    part(F::WinbondBoot, "W49F002U", "", 0xDA, 0x0B, 256 * KiB, W49F002U_BLOCKS, {35, 100}, {100000, 200000}, {100000, 200000}, NONE),
    part(F::MoselBoot, "V29C51002T", "", 0x40, 0x02, 256 * KiB, V29C51002T_BLOCKS, {10, 20}, {5000, 10000}, {1000000, 2000000}, NONE),
    part(F::MoselBoot, "V29C51002B", "", 0x40, 0xA2, 256 * KiB, V29C51002B_BLOCKS, {10, 20}, {5000, 10000}, {1000000, 2000000}, NONE),
    part(F::SstPage, "SST29EE512", "", 0xBF, 0x5D, 64 * KiB, WHOLE_64K, {5000, 10000}, NO_ERASE, {20000, 20000}, NONE),
    part(F::AmdEmbedded, "A29002T", "A29002L", 0x37, 0x8C, 256 * KiB, TOP_BOOT_2M_BLOCKS, {35, 300}, {1000000, 8000000}, {7000000, 56000000}, AMIC_GAP),
    part(F::WinbondPage, "W29EE011P", "", 0xDA, 0x06, 128 * KiB, WHOLE_128K, {5000, 10000}, NO_ERASE, {50000, 50000}, NONE),
    part(F::WinbondPage, "UNKNOWN", "", 0xE5, 0x5A, 128 * KiB, WHOLE_128K, {5000, 10000}, NO_ERASE, {50000, 50000}, NONE),
    part(F::SstByte, "UNKNOWN_BYTE", "", 0xE5, 0x5B, 128 * KiB, SST_128K_BLOCKS, {14, 20}, {18000, 25000}, {70000, 100000}, NONE),
};
// clang-format on
// clang-format on

constexpr bool all_layouts_sound() {
    // Besides coverage, the check demands a size that is a power of two and a lock status offset
    // inside its sector, so a 512-byte sector could not carry the offset 1FF2h.
    for (const ChipModel& model : CHIP_MODELS) {
        if (!chip_layout_is_sound(model)) return false;
    }
    return true;
}
// Evaluated by the compiler, so a wrong start address or count in a layout used by a row fails the
// build instead of misleading the simulation.
static_assert(all_layouts_sound(), "every block layout covers its part exactly");

// Counts from the end, as UNKNOWN is the last row but one. The assertion below breaks the build if
// rows are added or moved so that the index lands on another part.
constexpr std::size_t UNKNOWN_MODEL_INDEX = CHIP_MODELS.size() - 2;
static_assert(CHIP_MODELS[UNKNOWN_MODEL_INDEX].name == "UNKNOWN");

// Many rows have an empty alias. Refusing an empty table name keeps those rows from matching an
// empty query.
bool same_name(std::string_view a, std::string_view b) {
    return !a.empty() && same_in_any_case(a, b);
}

// One or two hex digits, optionally with a trailing 'h'.
std::optional<std::uint8_t> parse_hex_byte(std::string_view text) {
    // The suffix goes before the length test, so "DAh" counts as two digits and gives DAh, while
    // "0DAh" still has three and is refused.
    if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) text.remove_suffix(1);
    // Two hex digits reach at most FFh, so the cast to a byte below loses nothing. The limit also
    // turns away a "0x" prefix in front of two digits.
    if (text.size() > 2) return std::nullopt;
    const auto value = digits_value(text, 16);
    if (!value) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

struct ChipIds {
    std::uint8_t maker;
    std::uint8_t device;
};

std::optional<ChipIds> parse_ids(std::string_view text) {
    // Text without a colon is not an id pair, which is how part names fall through to the name
    // search. "bf:b5" splits into maker BFh and device B5h; both halves must parse or the whole
    // text is refused.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto maker = parse_hex_byte(text.substr(0, colon));
    const auto device = parse_hex_byte(text.substr(colon + 1));
    if (!maker || !device) return std::nullopt;
    return ChipIds{*maker, *device};
}

}  // namespace

// The view refers to the constant table, so it and pointers to its rows stay valid for the whole
// run.
std::span<const ChipModel> chip_models() {
    return CHIP_MODELS;
}

const ChipModel* find_chip_model(std::string_view name_or_ids) {
    // Ids are tried first, and text that parses as ids is never compared with names. The first
    // matching row wins: "da:c1" gives W29EE011, and W29C011A, which shares those ids, is reached
    // only by its name.
    if (const auto ids = parse_ids(name_or_ids)) {
        for (const ChipModel& model : CHIP_MODELS) {
            if (model.maker_id == ids->maker && model.device_id == ids->device) return &model;
        }
        // Stopping here reports a well-formed but unlisted id pair as not found, which
        // chip_model_for relies on to fall back to the unknown part.
        return nullptr;
    }
    for (const ChipModel& model : CHIP_MODELS) {
        if (same_name(model.name, name_or_ids) || same_name(model.alias, name_or_ids)) {
            return &model;
        }
    }
    return nullptr;
}

// The copy keeps everything but the ids from the UNKNOWN row: its name, 128 KiB size, 128-byte
// page writes and lack of sector erase. The ids are not checked against the table, so a caller
// wanting the listed part must search first, as chip_model_for does.
ChipModel make_unknown_chip_model(std::uint8_t maker_id, std::uint8_t device_id) {
    ChipModel model = CHIP_MODELS[UNKNOWN_MODEL_INDEX];
    model.maker_id = maker_id;
    model.device_id = device_id;
    return model;
}

std::optional<ChipModel> chip_model_for(std::string_view name_or_ids) {
    if (const ChipModel* model = find_chip_model(name_or_ids)) return *model;
    // Reached only when no row matched. "12:34" yields an unknown part with ids 12h and 34h, while
    // a misspelt name has no valid ids and ends as nullopt.
    if (const auto ids = parse_ids(name_or_ids)) {
        return make_unknown_chip_model(ids->maker, ids->device);
    }
    return std::nullopt;
}

// Relies on the blocks being in address order without gaps: the first block ending above the
// address must hold it. On AT29C010A, 1E000h is not below the ends 2000h and 1E000h, so the third
// block is returned. The reference points into the layout array, not into the model, so it
// outlives a copied model.
const ChipBlock& block_at(const ChipModel& model, std::uint32_t address) {
    for (const ChipBlock& block : model.blocks) {
        if (address < block.end()) return block;
    }
    // An address at or beyond the part's size gets the last block. This needs at least one block,
    // which the layout check guarantees for the rows of the table.
    return model.blocks.back();
}

}  // namespace odflash::sim
