#include "flash/chip_identification.hpp"

namespace odflash {

namespace {

// These addresses give the codes only in autoselect mode; in normal reading they are the first two
// bytes of the flash content.
constexpr std::uint32_t MAKER_CODE_ADDRESS = 0;
constexpr std::uint32_t DEVICE_CODE_ADDRESS = 1;

}  // namespace

ChipIdentification::ChipIdentification(FlashBus& flash_bus, TaskFile& task_file,
                                       DriveTiming& drive_timing)
    : flash_bus_(flash_bus), task_file_(task_file), drive_timing_(drive_timing) {}

BusResult ChipIdentification::identify_flash() {
    if (flash_bus_.send_flash_command(FLASH_AUTOSELECT) == BusResult::GaveUp) {
        return BusResult::GaveUp;
    }
    if (flash_bus_.read_flash_byte(MAKER_CODE_ADDRESS) == BusResult::GaveUp) {
        return BusResult::GaveUp;
    }
    const std::uint8_t maker_code = flash_bus_.flash_data;
    if (flash_bus_.read_flash_byte(DEVICE_CODE_ADDRESS) == BusResult::GaveUp) {
        return BusResult::GaveUp;
    }
    const std::uint8_t device_code = flash_bus_.flash_data;

    const std::uint16_t chip_id = static_cast<std::uint16_t>(device_code << 8 | maker_code);
    codes_read = chip_id;
    chip_index = UNKNOWN_CHIP_INDEX;
    for (std::uint8_t row = 0; row < UNKNOWN_CHIP_INDEX; ++row) {
        if (FLASH_CHIP_TABLE[row].chip_id == chip_id) {
            chip_index = row;
            break;
        }
    }

    // The change is made while the chip still answers its ids, before it returns to reading.
    if (FLASH_CHIP_TABLE[chip_index].ide_timing == IdeTimingRule::PioMode0WhileWritten) {
        drive_timing_.set_drive_timing(task_file_.drive_position(),
                                       TRANSFER_MODE_PIO_FLOW_CONTROL_0);
    }

    program_mode = FLASH_CHIP_TABLE[chip_index].mode;

    if (flash_bus_.send_flash_command(FLASH_READ_RESET) == BusResult::GaveUp) {
        return BusResult::GaveUp;
    }
    return BusResult::Done;
}

}  // namespace odflash
