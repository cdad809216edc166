#pragma once
// The drive's flash bus. In download mode the task-file registers are a byte window onto the
// drive's flash chip: a cycle places the address, waits for the drive's ready status and then
// hands a data byte over or takes one back. JEDEC command sequences are three such writes.

#include <array>
#include <cstdint>

#include "atapi/task_file.hpp"

namespace odflash {

// Cycle codes written to sector count; each is ORed with BIT16_FLAG for addresses with bit 16 set.
inline constexpr std::uint8_t CYCLE_OPEN = 0x15;          // opens every cycle, before the address
inline constexpr std::uint8_t CYCLE_READ_STROBE = 0x20;   // read: after the status wait
inline constexpr std::uint8_t CYCLE_READ_LATCH = 0x08;    // read: then sector number holds the byte
inline constexpr std::uint8_t CYCLE_WRITE_STROBE = 0x20;  // write: after the data byte is placed
inline constexpr std::uint8_t CYCLE_WRITE_PULSE = 0x42;
inline constexpr std::uint8_t CYCLE_WRITE_END = 0x01;
inline constexpr std::uint8_t BIT16_FLAG = 0x80;

// Bits 0 to 18 of a flash address reach the chip: 512 KiB of address space.
inline constexpr std::uint32_t FLASH_ADDRESS_MASK = 0x7FFFF;

struct UnlockCycle {
    std::uint32_t address;
    std::uint8_t data;
};

// The two unlock writes in front of every JEDEC command.
inline constexpr std::array<UnlockCycle, 2> UNLOCK_CYCLES{{
    {0x5555, 0xAA},
    {0x2AAA, 0x55},
}};
inline constexpr std::uint32_t COMMAND_ADDRESS = 0x5555;

// JEDEC commands the tool sends.
inline constexpr std::uint8_t FLASH_AUTOSELECT = 0x90;
inline constexpr std::uint8_t FLASH_READ_RESET = 0xF0;
inline constexpr std::uint8_t FLASH_ERASE_SETUP = 0x80;
inline constexpr std::uint8_t FLASH_CHIP_ERASE = 0x10;
inline constexpr std::uint8_t FLASH_SECTOR_ERASE = 0x30;
inline constexpr std::uint8_t FLASH_PROGRAM = 0xA0;

class FlashBus {
  public:
    explicit FlashBus(TaskFile& task_file);

    // Each answers 1 when done and 0 when the wait for the drive's ready status gave up; an
    // operation that meets a failed cycle issues no further cycle.
    std::uint8_t read_flash_byte(std::uint32_t address);   // the byte lands in flash_data
    std::uint8_t write_flash_byte(std::uint32_t address);  // sends the byte in flash_data
    std::uint8_t send_flash_command(std::uint8_t command);
    std::uint8_t send_sector_command(std::uint32_t address, std::uint8_t data);

    TaskFile& task_file() { return task_file_; }

    // The data register of the bus: what the next write sends, what the last read returned.
    std::uint8_t flash_data = 0;

  private:
    // Places the address and waits for the drive; answers the bit-16 flag to OR into the codes
    // of the cycle, or nothing when the wait gave up.
    bool open_cycle(std::uint32_t address, std::uint8_t& bit16_flag);
    std::uint8_t unlock();

    TaskFile& task_file_;
};

}  // namespace odflash
