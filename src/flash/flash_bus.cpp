#include "flash/flash_bus.hpp"

namespace odflash {

namespace {

// Cycle codes written to sector count; each is ORed with the bit-16 flag of the cycle's address.
constexpr std::uint8_t CYCLE_OPEN = 0x15;          // opens every cycle, before the address
constexpr std::uint8_t CYCLE_READ_STROBE = 0x20;   // read: after the status wait
constexpr std::uint8_t CYCLE_READ_LATCH = 0x08;    // read: then sector number holds the byte
constexpr std::uint8_t CYCLE_WRITE_STROBE = 0x20;  // write: after the data byte is placed
constexpr std::uint8_t CYCLE_WRITE_PULSE = 0x42;
constexpr std::uint8_t CYCLE_WRITE_END = 0x01;

// The address on the registers: bits 17-18 in features, bit 16 as a flag in every cycle code,
// bits 15-8 and 7-0 in cylinder high and low. Bits 19 and up are not sent.
constexpr std::uint8_t BIT16_FLAG = 0x80;

constexpr std::uint8_t features_of(std::uint32_t address) {
    return static_cast<std::uint8_t>((address >> 17) & 0x3);
}
constexpr std::uint8_t bit16_flag_of(std::uint32_t address) {
    return (address & 0x10000) != 0 ? BIT16_FLAG : 0;
}
constexpr std::uint8_t cylinder_high_of(std::uint32_t address) {
    return static_cast<std::uint8_t>((address >> 8) & 0xFF);
}
constexpr std::uint8_t cylinder_low_of(std::uint32_t address) {
    return static_cast<std::uint8_t>(address & 0xFF);
}

}  // namespace

FlashBus::FlashBus(TaskFile& task_file) : task_file_(task_file) {}

void FlashBus::cycle_code(std::uint8_t code) {
    task_file_.write_register(TaskFileRegister::SectorCount,
                              static_cast<std::uint8_t>(code | bit16_flag_));
}

void FlashBus::begin_block(std::uint32_t address) {
    task_file_.write_register(TaskFileRegister::Features, features_of(address));
}

bool FlashBus::open_cycle(std::uint32_t address) {
    bit16_flag_ = bit16_flag_of(address);
    cycle_code(CYCLE_OPEN);
    // The drive takes the address high byte first.
    task_file_.write_register(TaskFileRegister::CylinderHigh, cylinder_high_of(address));
    task_file_.write_register(TaskFileRegister::CylinderLow, cylinder_low_of(address));
    return task_file_.wait_status(DOWNLOAD_MODE_STATUS) == StatusWait::Seen;
}

BusResult FlashBus::open_read(std::uint32_t address) {
    return open_cycle(address) ? BusResult::Done : BusResult::GaveUp;
}

std::uint8_t FlashBus::read_opened() {
    cycle_code(CYCLE_READ_STROBE);
    cycle_code(CYCLE_READ_LATCH);
    return task_file_.read_register(TaskFileRegister::SectorNumber);
}

BusResult FlashBus::read_flash_byte(std::uint32_t address) {
    begin_block(address);
    if (!open_cycle(address)) {
        return BusResult::GaveUp;
    }
    flash_data = read_opened();
    return BusResult::Done;
}

BusResult FlashBus::write_flash_byte(std::uint32_t address) {
    if (write_cycle(address) == BusResult::GaveUp) {
        return BusResult::GaveUp;
    }
    // The data cycle of a byte program, or a byte loaded into a page after the A0h prefix.
    if (last_command_ == FLASH_PROGRAM) {
        changes_sent_ = true;
    }
    return BusResult::Done;
}

BusResult FlashBus::write_cycle(std::uint32_t address) {
    begin_block(address);
    if (!open_cycle(address)) {
        return BusResult::GaveUp;
    }
    task_file_.write_register(TaskFileRegister::SectorNumber, flash_data);
    cycle_code(CYCLE_WRITE_STROBE);
    cycle_code(CYCLE_WRITE_PULSE);
    cycle_code(CYCLE_WRITE_END);
    // No wait here: the status wait that opens the next cycle paces the bus.
    return BusResult::Done;
}

std::size_t FlashBus::read_range(std::uint32_t address, std::span<std::uint8_t> out) {
    for (std::size_t k = 0; k < out.size(); ++k) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(k);
        if (k == 0 || features_of(at) != features_of(at - 1)) {
            begin_block(at);
        }
        if (!open_cycle(at)) {
            return k;
        }
        out[k] = read_opened();
    }
    return out.size();
}

BusResult FlashBus::unlock() {
    for (const UnlockCycle& cycle : UNLOCK_CYCLES) {
        flash_data = cycle.data;
        if (write_cycle(cycle.address) == BusResult::GaveUp) {
            return BusResult::GaveUp;
        }
    }
    return BusResult::Done;
}

BusResult FlashBus::send_flash_command(std::uint8_t command) {
    return send_sector_command(COMMAND_ADDRESS, command);
}

BusResult FlashBus::send_sector_command(std::uint32_t address, std::uint8_t data) {
    if (unlock() == BusResult::GaveUp) {
        return BusResult::GaveUp;
    }
    flash_data = data;
    if (write_cycle(address) == BusResult::GaveUp) {
        return BusResult::GaveUp;
    }
    // The confirm cycle after the erase setup starts the erase.
    if (last_command_ == FLASH_ERASE_SETUP &&
        (data == FLASH_CHIP_ERASE || data == FLASH_SECTOR_ERASE)) {
        changes_sent_ = true;
    }
    last_command_ = data;
    return BusResult::Done;
}

}  // namespace odflash
