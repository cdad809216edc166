#pragma once
// What the tool knows of each flash part it can meet on the drive: JEDEC id, how it is written,
// its size and the step of its sector erase. The last row is the default for a chip that
// answers with codes of no known row.

#include <array>
#include <cstdint>
#include <string_view>

namespace odflash {

enum class ProgramMode : std::uint16_t {
    PageWrite = 0,    // a 128-byte page after one program command; the part erases it itself
    ByteProgram = 1,  // one program command a byte, on an area erased before
};

struct FlashChipEntry {
    std::uint16_t chip_id;    // low byte maker code (address 0), high byte device code (address 1)
    std::uint16_t mode;       // ProgramMode
    std::uint32_t chip_size;  // bytes
    std::uint32_t sector_size;   // bytes a sector erase clears; 0 on page-write parts
    std::string_view chip_name;  // maker and part
};

inline constexpr std::uint16_t PAGE_WRITE = static_cast<std::uint16_t>(ProgramMode::PageWrite);
inline constexpr std::uint16_t BYTE_PROGRAM = static_cast<std::uint16_t>(ProgramMode::ByteProgram);

inline constexpr std::array<FlashChipEntry, 29> FLASH_CHIP_TABLE{{
    {0x06DA, PAGE_WRITE, 0x20000, 0x0, "WINBOND(W29EE011P)"},
    {0xC1DA, PAGE_WRITE, 0x20000, 0x0, "WINBOND(W29C011A)"},
    {0xC8DA, PAGE_WRITE, 0x10000, 0x0, "WINBOND(W29C512A/W29EE512)"},
    {0xD51F, PAGE_WRITE, 0x20000, 0x0, "ATMEL(AT29C010A)"},
    {0x18C2, BYTE_PROGRAM, 0x20000, 0x1000, "MXIC(MX29F001T)"},
    {0x19C2, BYTE_PROGRAM, 0x20000, 0x1000, "MXIC(MX29F001B)"},
    {0xB5BF, BYTE_PROGRAM, 0x20000, 0x1000, "SST(SST39SF010)"},
    {0xB4BF, BYTE_PROGRAM, 0x10000, 0x1000, "SST(SST39SF512)"},
    {0x0140, BYTE_PROGRAM, 0x20000, 0x200, "MOSEL(V29C51001T)/SYNCMOS((F29C51001T)"},
    {0xA140, BYTE_PROGRAM, 0x20000, 0x200, "MOSEL(V29C51001B)/SYNCMOS((F29C51001B)"},
    {0x3D1F, PAGE_WRITE, 0x10000, 0x0, "ATMEL(AT29LV512)"},
    {0x031F, BYTE_PROGRAM, 0x10000, 0x10000, "ATMEL(AT49F512)"},
    {0x041F, BYTE_PROGRAM, 0x20000, 0x2000, "ATMEL(AT49F001NT)"},
    {0x051F, BYTE_PROGRAM, 0x20000, 0x2000, "ATMEL(AT49F001N)"},
    {0x5D1F, PAGE_WRITE, 0x10000, 0x0, "ATMEL(AT29C512)"},
    {0x2001, BYTE_PROGRAM, 0x20000, 0x4000, "AMD(AM29F010)/NEX(NX29F010)"},
    {0x07BF, PAGE_WRITE, 0x20000, 0x0, "SST(SST29EE010)"},
    {0x45DA, PAGE_WRITE, 0x40000, 0x0, "WINBOND(W29C020CP)"},
    {0xB6BF, BYTE_PROGRAM, 0x40000, 0x1000, "SST(SST39SF020)"},
    {0xD5BF, BYTE_PROGRAM, 0x20000, 0x1000, "SST(SST39VF010)"},
    {0xD4BF, BYTE_PROGRAM, 0x10000, 0x1000, "SST(SST39VF512)"},
    {0x1D9D, BYTE_PROGRAM, 0x40000, 0x20000, "PMC(PM29F002T)"},
    {0xB0AD, BYTE_PROGRAM, 0x40000, 0x10000, "HYUNDAI(HY29F002T)"},
    {0x0BDA, BYTE_PROGRAM, 0x40000, 0x20000, "WIBOND(W49F002U)"},
    {0x0240, BYTE_PROGRAM, 0x20000, 0x200, "MOSEL(V29C51002T)"},
    {0xA240, BYTE_PROGRAM, 0x20000, 0x200, "MOSEL(V29C51002B)"},
    {0x5DBF, PAGE_WRITE, 0x10000, 0x0, "SST(SST29EE512)"},
    {0x8C37, BYTE_PROGRAM, 0x40000, 0x2000, "AMIC(A29002L)"},
    {0xFFFF, PAGE_WRITE, 0x80000, 0x0, "Unknown Flash Memory"},
}};

// The row taken when no known row matches; it is never compared with the codes read.
inline constexpr std::uint8_t UNKNOWN_CHIP_INDEX = 28;

// The part whose identification retunes the host's IDE timing for the drive's position.
inline constexpr std::uint16_t SST39SF010_CHIP_ID = 0xB5BF;

namespace flash_chip_table_checks {

constexpr bool rows_are_consistent() {
    for (std::size_t row = 0; row < FLASH_CHIP_TABLE.size(); ++row) {
        const FlashChipEntry& entry = FLASH_CHIP_TABLE[row];
        if (entry.mode != PAGE_WRITE && entry.mode != BYTE_PROGRAM) {
            return false;
        }
        // Page-write parts are never sector-erased; byte-program parts erase in whole sectors
        // that tile the part.
        if (entry.mode == PAGE_WRITE
                ? entry.sector_size != 0
                : (entry.sector_size == 0 || entry.chip_size % entry.sector_size != 0)) {
            return false;
        }
        if (entry.chip_name.empty() || entry.chip_name.size() >= 40) {
            return false;
        }
        for (std::size_t other = 0; other < row; ++other) {
            if (FLASH_CHIP_TABLE[other].chip_id == entry.chip_id) {
                return false;
            }
        }
    }
    return true;
}

static_assert(rows_are_consistent());
static_assert(FLASH_CHIP_TABLE[UNKNOWN_CHIP_INDEX].chip_id == 0xFFFF);

}  // namespace flash_chip_table_checks

}  // namespace odflash
