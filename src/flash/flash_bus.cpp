#include "flash/flash_bus.hpp"

namespace odflash {

namespace {

std::uint8_t with_flag(std::uint8_t code, std::uint8_t bit16_flag) {
    return static_cast<std::uint8_t>(code | bit16_flag);
}

}  // namespace

FlashBus::FlashBus(TaskFile& task_file) : task_file_(task_file) {}

bool FlashBus::open_cycle(std::uint32_t address, std::uint8_t& bit16_flag) {
    bit16_flag = (address & 0x10000) != 0 ? BIT16_FLAG : 0;
    task_file_.write_register(TaskFileRegister::Features,
                              static_cast<std::uint8_t>((address >> 17) & 0x3));
    task_file_.write_register(TaskFileRegister::SectorCount, with_flag(CYCLE_OPEN, bit16_flag));
    // The drive takes the address high byte first.
    task_file_.write_register(TaskFileRegister::CylinderHigh,
                              static_cast<std::uint8_t>((address >> 8) & 0xFF));
    task_file_.write_register(TaskFileRegister::CylinderLow,
                              static_cast<std::uint8_t>(address & 0xFF));
    return task_file_.wait_status(DOWNLOAD_MODE_STATUS) != 0;
}

std::uint8_t FlashBus::read_flash_byte(std::uint32_t address) {
    std::uint8_t bit16_flag = 0;
    if (!open_cycle(address, bit16_flag)) {
        return 0;
    }
    task_file_.write_register(TaskFileRegister::SectorCount,
                              with_flag(CYCLE_READ_STROBE, bit16_flag));
    task_file_.write_register(TaskFileRegister::SectorCount,
                              with_flag(CYCLE_READ_LATCH, bit16_flag));
    flash_data = task_file_.read_register(TaskFileRegister::SectorNumber);
    return 1;
}

std::uint8_t FlashBus::write_flash_byte(std::uint32_t address) {
    std::uint8_t bit16_flag = 0;
    if (!open_cycle(address, bit16_flag)) {
        return 0;
    }
    task_file_.write_register(TaskFileRegister::SectorNumber, flash_data);
    task_file_.write_register(TaskFileRegister::SectorCount,
                              with_flag(CYCLE_WRITE_STROBE, bit16_flag));
    task_file_.write_register(TaskFileRegister::SectorCount,
                              with_flag(CYCLE_WRITE_PULSE, bit16_flag));
    task_file_.write_register(TaskFileRegister::SectorCount,
                              with_flag(CYCLE_WRITE_END, bit16_flag));
    // No wait here: the status wait that opens the next cycle paces the bus.
    return 1;
}

std::uint8_t FlashBus::unlock() {
    for (const UnlockCycle& cycle : UNLOCK_CYCLES) {
        flash_data = cycle.data;
        if (write_flash_byte(cycle.address) == 0) {
            return 0;
        }
    }
    return 1;
}

std::uint8_t FlashBus::send_flash_command(std::uint8_t command) {
    return send_sector_command(COMMAND_ADDRESS, command);
}

std::uint8_t FlashBus::send_sector_command(std::uint32_t address, std::uint8_t data) {
    if (unlock() == 0) {
        return 0;
    }
    flash_data = data;
    return write_flash_byte(address);
}

}  // namespace odflash
