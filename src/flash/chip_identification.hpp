#pragma once
// Which flash chip the drive carries: the JEDEC maker and device codes read in autoselect mode,
// looked up in the chip table.

#include <cstdint>

#include "atapi/task_file.hpp"
#include "flash/flash_bus.hpp"
#include "flash/flash_chip_table.hpp"
#include "pciide/drive_timing.hpp"

namespace odflash {

class ChipIdentification {
  public:
    ChipIdentification(FlashBus& flash_bus, TaskFile& task_file, DriveTiming& drive_timing);

    // Done when every bus cycle went through, GaveUp at the first that failed. Whether the chip
    // is known is chip_index being UNKNOWN_CHIP_INDEX or not.
    BusResult identify_flash();

    const FlashChipEntry& chip() const { return FLASH_CHIP_TABLE[chip_index]; }

    // Until a chip has been identified these name the unknown row, never a real part.
    std::uint8_t chip_index = UNKNOWN_CHIP_INDEX;
    ProgramMode program_mode = FLASH_CHIP_TABLE[UNKNOWN_CHIP_INDEX].mode;
    // The codes the last identification read, in chip_id form (device code high, maker code
    // low): the only name an unknown part has.
    std::uint16_t codes_read = 0;

  private:
    FlashBus& flash_bus_;
    TaskFile& task_file_;
    DriveTiming& drive_timing_;
};

}  // namespace odflash
