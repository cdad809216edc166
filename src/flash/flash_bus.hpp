#pragma once
// The drive's flash bus. In download mode the task-file registers are a byte window onto the
// drive's flash chip: a cycle places the address, waits for the drive's ready status and then
// hands a data byte over or takes one back. JEDEC command sequences are three such writes.
// Every register access of a flash cycle is made here; callers name addresses and data only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "atapi/task_file.hpp"

namespace odflash {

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

// What a flash-bus operation answers: every cycle went through, or the wait for the drive's
// ready status gave up on one and no further cycle was issued.
enum class BusResult : std::uint8_t { GaveUp = 0, Done = 1 };

class FlashBus {
  public:
    explicit FlashBus(TaskFile& task_file);

    BusResult read_flash_byte(std::uint32_t address);   // the byte lands in flash_data
    BusResult write_flash_byte(std::uint32_t address);  // sends the byte in flash_data
    BusResult send_flash_command(std::uint8_t command);
    BusResult send_sector_command(std::uint32_t address, std::uint8_t data);

    // Block-wise reads, which leave flash_data alone. Address bits 17 and 18 go into the
    // features register once for a block whose addresses all share them (begin_block); each
    // read of the block then opens with the rest of its address (open_read) and takes the
    // byte (read_opened). Reading again without a new opening re-reads the same address, as
    // the end-of-write poll of a page does.
    void begin_block(std::uint32_t address);
    BusResult open_read(std::uint32_t address);
    std::uint8_t read_opened();

    // The bytes from address on into out, with the plain read cycles of a block read: features
    // at the start and wherever bits 17-18 change, then an opening and the byte for each
    // address; no command cycles. Answers how many bytes were read: out.size(), or fewer when
    // a wait gave up on the next one.
    std::size_t read_range(std::uint32_t address, std::span<std::uint8_t> out);

    TaskFile& task_file() { return task_file_; }

    // True once an erase (the confirm cycle after 80h) or a program (a data cycle after A0h)
    // has gone out on the bus: from then on the chip's contents may differ from what they were.
    // Unlock cycles, autoselect and the read reset change nothing.
    bool changes_sent() const { return changes_sent_; }

    // The data register of the bus: what the next write sends, what the last read returned.
    std::uint8_t flash_data = 0;

  private:
    // Opens a cycle of the address without touching features: the opening code, cylinder
    // high and low and the wait for the drive. Keeps the bit-16 flag for the codes that follow.
    bool open_cycle(std::uint32_t address);
    void cycle_code(std::uint8_t code);
    BusResult write_cycle(std::uint32_t address);
    BusResult unlock();

    TaskFile& task_file_;
    std::uint8_t bit16_flag_ = 0;    // of the cycle opened last
    std::uint8_t last_command_ = 0;  // the command byte of the last sequence sent
    bool changes_sent_ = false;
};

}  // namespace odflash
