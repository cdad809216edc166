#pragma once
// What the tool knows of each flash part it can meet on the drive: JEDEC id, how it is written,
// its size and the step of its sector erase, and the rules the erase, the toggle polling and
// identification follow for it. The last row is the default for a chip that answers with codes
// of no known row.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace odflash {

enum class ProgramMode : std::uint16_t {
    PageWrite = 0,    // a 128-byte page after one program command; the part erases it itself
    ByteProgram = 1,  // one program command a byte, on an area erased before
};

// How a bank is made ready for programming.
enum class EraseKind : std::uint8_t {
    NoErase,      // page-write parts: every page write erases its page inside the part
    ChipErase,    // AA/55/80/AA/55/10: the whole part at once
    SectorErase,  // AA/55/80/AA/55/30 at every sector_size step of the bank
};

// What DQ5 set in a byte read while DQ6 still toggles means.
enum class Dq5Meaning : std::uint8_t {
    Dq5TimeOut,    // the part exceeded its internal time limit: the operation has failed
    Dq5Undefined,  // the part defines no DQ5: polling waits for DQ6 alone
};

// What shows that a sector erase is done.
enum class SectorEraseCheck : std::uint8_t {
    ErasedByteTest,  // the part is ready and bit 7 of the sector's first byte reads 1
    ReadyOnly,       // the part is ready; its first byte is read but not tested
};

// What identification does to the host's IDE timing of the drive's position.
enum class IdeTimingRule : std::uint8_t {
    KeepIdeTiming,
    // PIO flow-control mode 0 from identification on, multiword DMA mode 2 again after a
    // successful run: the part is written at the slowest register timing.
    PioMode0WhileWritten,
};

// The longest the part's data sheet lets it stay busy, in microseconds: a byte program (a page
// write on a page-write part), and one erase as the row's erase kind makes it (one sector, or
// the chip; 0 where the tool never erases). Where a sheet gives only a typical time: its family's
// maxima where the family has them, else eight times the typical, the widest ratio of maximum
// to typical among the parts that give both (the AMD-style ones).
struct BusyMaxima {
    std::uint32_t program_us;
    std::uint32_t erase_us;
};

struct FlashChipEntry {
    std::uint16_t chip_id;  // low byte maker code (address 0), high byte device code (address 1)
    ProgramMode mode;
    std::uint32_t chip_size;     // bytes
    std::uint32_t sector_size;   // bytes a sector erase clears; 0 on page-write parts
    std::string_view chip_name;  // maker and part
    EraseKind erase;
    Dq5Meaning dq5;
    SectorEraseCheck sector_erase_check;
    IdeTimingRule ide_timing;
    // Bytes the part holds by its data sheet, which the programs that read the drive read
    // whole; the same as chip_size but for the V29C51002T/B, which hold 256 KiB where the
    // update, by the table, writes 128 KiB.
    std::uint32_t part_size;
    BusyMaxima busy_max;
};

namespace flash_chip_rows {

using enum ProgramMode;
using enum EraseKind;
using enum Dq5Meaning;
using enum SectorEraseCheck;
using enum IdeTimingRule;

// clang-format off
inline constexpr std::array<FlashChipEntry, 29> ROWS{{
    {0x06DA, PageWrite,   0x20000, 0x0,     "WINBOND(W29EE011P)",                      NoErase,     Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x20000, {10'000, 0}},          // page write 10 ms max
    {0xC1DA, PageWrite,   0x20000, 0x0,     "WINBOND(W29C011A)",                       NoErase,     Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x20000, {10'000, 0}},          // page write 10 ms max
    {0xC8DA, PageWrite,   0x10000, 0x0,     "WINBOND(W29C512A/W29EE512)",              NoErase,     Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x10000, {10'000, 0}},          // page write 10 ms max
    {0xD51F, PageWrite,   0x20000, 0x0,     "ATMEL(AT29C010A)",                        NoErase,     Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x20000, {10'000, 0}},          // page write 10 ms max
    {0x18C2, ByteProgram, 0x20000, 0x1000,  "MXIC(MX29F001T)",                         SectorErase, Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x20000, {300, 15'000'000}},    // byte 7 us typ, 300 us max (unconfirmed); block erase 8-15 s max (unconfirmed)
    {0x19C2, ByteProgram, 0x20000, 0x1000,  "MXIC(MX29F001B)",                         SectorErase, Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x20000, {300, 15'000'000}},    // byte 7 us typ, 300 us max (unconfirmed); block erase 8-15 s max (unconfirmed)
    {0xB5BF, ByteProgram, 0x20000, 0x1000,  "SST(SST39SF010)",                         SectorErase, Dq5TimeOut,   ReadyOnly,      PioMode0WhileWritten, 0x20000, {30, 25'000}},         // byte 20 us max (30 us on the non-A part); sector 25 ms max (unconfirmed), 10 ms on the non-A part
    {0xB4BF, ByteProgram, 0x10000, 0x1000,  "SST(SST39SF512)",                         ChipErase,   Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x10000, {30, 20'000}},         // byte 30 us max; chip erase 15 ms typ, 20 ms max (unconfirmed)
    // "SYNCMOS((F29C51001T)" and "(F29C51001B)" with the doubled parenthesis are the tool's own texts, kept as the screen has always shown them.
    {0x0140, ByteProgram, 0x20000, 0x200,   "MOSEL(V29C51001T)/SYNCMOS((F29C51001T)",  SectorErase, Dq5Undefined, ErasedByteTest, KeepIdeTiming,        0x20000, {20, 10'000}},         // byte 20 us max; 512-byte sector 10 ms max (siblings)
    {0xA140, ByteProgram, 0x20000, 0x200,   "MOSEL(V29C51001B)/SYNCMOS((F29C51001B)",  SectorErase, Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x20000, {20, 10'000}},         // byte 20 us max; 512-byte sector 10 ms max (siblings)
    {0x3D1F, PageWrite,   0x10000, 0x0,     "ATMEL(AT29LV512)",                        NoErase,     Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x10000, {20'000, 0}},          // page write 20 ms max
    {0x031F, ByteProgram, 0x10000, 0x10000, "ATMEL(AT49F512)",                         ChipErase,   Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x10000, {50, 10'000'000}},     // byte 10 us typ, 50 us max (unconfirmed); chip erase 10 s
    {0x041F, ByteProgram, 0x20000, 0x2000,  "ATMEL(AT49F001NT)",                       ChipErase,   Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x20000, {50, 10'000'000}},     // byte 10 us typ, 50 us max (unconfirmed); chip erase 10 s
    {0x051F, ByteProgram, 0x20000, 0x2000,  "ATMEL(AT49F001N)",                        ChipErase,   Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x20000, {50, 10'000'000}},     // byte 10 us typ, 50 us max (unconfirmed); chip erase 10 s
    {0x5D1F, PageWrite,   0x10000, 0x0,     "ATMEL(AT29C512)",                         NoErase,     Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x10000, {10'000, 0}},          // page write 10 ms max
    {0x2001, ByteProgram, 0x20000, 0x4000,  "AMD(AM29F010)/NEX(NX29F010)",             SectorErase, Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x20000, {300, 8'000'000}},     // byte 300 us max, sector 8 s max (B part)
    {0x07BF, PageWrite,   0x20000, 0x0,     "SST(SST29EE010)",                         NoErase,     Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x20000, {10'000, 0}},          // page write 5 ms typ, 10 ms max (unconfirmed)
    {0x45DA, PageWrite,   0x40000, 0x0,     "WINBOND(W29C020CP)",                      NoErase,     Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x40000, {10'000, 0}},          // page write 10 ms max
    {0xB6BF, ByteProgram, 0x40000, 0x1000,  "SST(SST39SF020)",                         SectorErase, Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x40000, {20, 25'000}},         // byte 14 us typ, 20 us max; sector 18 ms typ, 25 ms max (unconfirmed)
    {0xD5BF, ByteProgram, 0x20000, 0x1000,  "SST(SST39VF010)",                         SectorErase, Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x20000, {20, 25'000}},         // byte 14 us typ, 20 us max; sector 18 ms typ, 25 ms max (unconfirmed)
    {0xD4BF, ByteProgram, 0x10000, 0x1000,  "SST(SST39VF512)",                         ChipErase,   Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x10000, {20, 100'000}},        // byte 20 us max; chip erase 70 ms typ, 100 ms max (unconfirmed)
    {0x1D9D, ByteProgram, 0x40000, 0x20000, "PMC(PM29F002T)",                          SectorErase, Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x40000, {96, 400'000}},        // byte ~12 us typ, block erase ~50 ms typ (sibling part); no maxima
    {0xB0AD, ByteProgram, 0x40000, 0x10000, "HYUNDAI(HY29F002T)",                      SectorErase, Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x40000, {300, 8'000'000}},     // byte 7 us typ, 300 us max (unconfirmed); sector 1 s typ, 8 s max (unconfirmed)
    // "WIBOND(W49F002U)" is the tool's own text, kept as the screen has always shown it.
    {0x0BDA, ByteProgram, 0x40000, 0x20000, "WIBOND(W49F002U)",                        SectorErase, Dq5Undefined, ErasedByteTest, KeepIdeTiming,        0x40000, {280, 800'000}},       // byte 35 us typ, block erase 100 ms typ; no maxima
    {0x0240, ByteProgram, 0x20000, 0x200,   "MOSEL(V29C51002T)",                       SectorErase, Dq5Undefined, ErasedByteTest, KeepIdeTiming,        0x40000, {20, 10'000}},         // byte 20 us max; 512-byte sector 10 ms max (siblings)
    {0xA240, ByteProgram, 0x20000, 0x200,   "MOSEL(V29C51002B)",                       SectorErase, Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x40000, {20, 10'000}},         // byte 20 us max; 512-byte sector 10 ms max (siblings)
    {0x5DBF, PageWrite,   0x10000, 0x0,     "SST(SST29EE512)",                         NoErase,     Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x10000, {10'000, 0}},          // page write 10 ms max (unconfirmed)
    {0x8C37, ByteProgram, 0x40000, 0x2000,  "AMIC(A29002L)",                           SectorErase, Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x40000, {300, 8'000'000}},     // byte 35 us typ; sector ~1 s typ (unconfirmed); maxima of its AMD-style family
    {0xFFFF, PageWrite,   0x80000, 0x0,     "Unknown Flash Memory",                    NoErase,     Dq5TimeOut,   ErasedByteTest, KeepIdeTiming,        0x80000, {20'000, 15'000'000}}, // the slowest program and erase of the rows above
}};
// clang-format on

}  // namespace flash_chip_rows

inline constexpr const std::array<FlashChipEntry, 29>& FLASH_CHIP_TABLE = flash_chip_rows::ROWS;

// The row taken when no known row matches; it is never compared with the codes read.
inline constexpr std::uint8_t UNKNOWN_CHIP_INDEX = 28;

namespace flash_chip_table_checks {

template <typename Rule>
constexpr bool every_row(Rule rule) {
    for (const FlashChipEntry& entry : FLASH_CHIP_TABLE) {
        if (!rule(entry)) {
            return false;
        }
    }
    return true;
}

constexpr bool ids_are_unique() {
    for (std::size_t row = 0; row < FLASH_CHIP_TABLE.size(); ++row) {
        for (std::size_t other = 0; other < row; ++other) {
            if (FLASH_CHIP_TABLE[other].chip_id == FLASH_CHIP_TABLE[row].chip_id) {
                return false;
            }
        }
    }
    return true;
}

constexpr bool is_one_of(std::uint16_t id, std::initializer_list<std::uint16_t> ids) {
    for (const std::uint16_t listed : ids) {
        if (listed == id) {
            return true;
        }
    }
    return false;
}

static_assert(FLASH_CHIP_TABLE[UNKNOWN_CHIP_INDEX].chip_id == 0xFFFF);
static_assert(ids_are_unique());
static_assert(every_row([](const FlashChipEntry& e) {
    return !e.chip_name.empty() && e.chip_name.size() < 40;
}));

// Page-write parts are never erased by the tool and have no sector step; byte-program parts
// erase in whole sectors that tile the part.
static_assert(every_row([](const FlashChipEntry& e) {
    return e.mode == ProgramMode::PageWrite ? e.erase == EraseKind::NoErase && e.sector_size == 0
                                            : e.erase != EraseKind::NoErase && e.sector_size != 0 &&
                                                  e.chip_size % e.sector_size == 0;
}));

// Chip erase on the 64 KiB byte-program parts, whose chip is the bank, and on the AT49F001NT
// and AT49F001N (041Fh, 051Fh), erased whole although twice the bank; sector erase on every
// other byte-program part.
static_assert(every_row([](const FlashChipEntry& e) {
    return e.mode != ProgramMode::ByteProgram ||
           (e.erase == EraseKind::ChipErase) ==
               (e.chip_size == 0x10000 || is_one_of(e.chip_id, {0x041F, 0x051F}));
}));

// DQ5 stops the polling on every part but the V29C51001T, V29C51002T and W49F002U (0140h,
// 0240h, 0BDAh), which have no time-out bit.
static_assert(every_row([](const FlashChipEntry& e) {
    return (e.dq5 == Dq5Meaning::Dq5Undefined) == is_one_of(e.chip_id, {0x0140, 0x0240, 0x0BDA});
}));

// The SST39SF010 (B5BFh) alone: its sector erase is taken as done once the part is ready,
// and it is written at PIO mode 0.
static_assert(every_row([](const FlashChipEntry& e) {
    return (e.sector_erase_check == SectorEraseCheck::ReadyOnly) == (e.chip_id == 0xB5BF) &&
           (e.ide_timing == IdeTimingRule::PioMode0WhileWritten) == (e.chip_id == 0xB5BF);
}));
static_assert(FLASH_CHIP_TABLE[6].chip_id == 0xB5BF);

// Every part holds what the table gives it, but the V29C51002T and V29C51002B (0240h, A240h),
// 256 KiB parts by their data sheet.
static_assert(every_row([](const FlashChipEntry& e) {
    return e.part_size == (is_one_of(e.chip_id, {0x0240, 0xA240}) ? 0x40000 : e.chip_size);
}));

// Every part has a program time; exactly the parts the tool erases have an erase time. The
// unknown row, which may be any part, takes the slowest of each.
constexpr BusyMaxima slowest_known_part() {
    BusyMaxima slowest{0, 0};
    for (std::size_t row = 0; row < UNKNOWN_CHIP_INDEX; ++row) {
        const BusyMaxima& maxima = FLASH_CHIP_TABLE[row].busy_max;
        slowest.program_us =
            maxima.program_us > slowest.program_us ? maxima.program_us : slowest.program_us;
        slowest.erase_us = maxima.erase_us > slowest.erase_us ? maxima.erase_us : slowest.erase_us;
    }
    return slowest;
}
static_assert(every_row([](const FlashChipEntry& e) {
    return e.busy_max.program_us != 0 &&
           (e.chip_id == 0xFFFF || (e.busy_max.erase_us != 0) == (e.erase != EraseKind::NoErase));
}));
static_assert(FLASH_CHIP_TABLE[UNKNOWN_CHIP_INDEX].busy_max.program_us ==
              slowest_known_part().program_us);
static_assert(FLASH_CHIP_TABLE[UNKNOWN_CHIP_INDEX].busy_max.erase_us ==
              slowest_known_part().erase_us);

}  // namespace flash_chip_table_checks

}  // namespace odflash
