#include "pciide/drive_timing.hpp"

namespace odflash {

namespace {

constexpr std::uint16_t MODES_PER_CLASS = 5;

bool is_programmed_kind(IdeKind kind) {
    return kind == IdeKind::Sis5513 || kind == IdeKind::Sis0597 || kind == IdeKind::Sis5513With530;
}

}  // namespace

DriveTiming::DriveTiming(Machine& machine) : pci_config_(machine) {}

void DriveTiming::set_drive_timing(std::uint8_t position, std::uint16_t mode) {
    const IdeKind kind = pci_config_.find_ide_controller(controller);

    const std::uint8_t value = static_cast<std::uint8_t>(mode & 0xFF);
    if (value < 0x20) {
        timing_request.transfer_class = TRANSFER_CLASS_PIO;
        timing_request.pio_mode = value;
    } else if (value < 0x40) {
        timing_request.transfer_class = TRANSFER_CLASS_MULTIWORD_DMA;
        timing_request.mwdma_mode = value;
    } else {
        timing_request.transfer_class = TRANSFER_CLASS_ULTRA_DMA;
        timing_request.udma_mode = value;
    }

    // Positions count 1 to 4; anything else names no drive, and nothing is written for it.
    if (position < 1 || position > 4) {
        return;
    }
    timing_request.channel = static_cast<std::uint16_t>((position - 1) / 2);
    timing_request.drive = static_cast<std::uint16_t>((position - 1) % 2);

    if (!is_programmed_kind(kind)) {
        return;
    }

    controller.drive_index =
        static_cast<std::uint16_t>(2 * timing_request.channel + timing_request.drive);

    std::uint16_t mode_number = 0;
    switch (timing_request.transfer_class) {
        case TRANSFER_CLASS_PIO:
            mode_number = timing_request.pio_mode & 7;
            break;
        case TRANSFER_CLASS_MULTIWORD_DMA:
            mode_number = timing_request.mwdma_mode & 3;
            break;
        default:
            mode_number = timing_request.udma_mode & 3;
            break;
    }
    const std::size_t index = MODES_PER_CLASS * timing_request.transfer_class + mode_number;

    const std::uint8_t even_register =
        static_cast<std::uint8_t>(SIS_TIMING_REGISTER_BASE + 2 * controller.drive_index);
    pci_config_.pci_config_write_byte(controller.bus_devfn, even_register,
                                      TIMING_EVEN_TABLE[index]);
    pci_config_.pci_config_write_byte(controller.bus_devfn,
                                      static_cast<std::uint8_t>(even_register + 1),
                                      TIMING_ODD_TABLE[index]);

    const std::array<std::uint8_t, 4>& masks =
        kind == IdeKind::Sis0597 ? SIS_0597_DRIVE_CONTROL_MASKS : SIS_5513_DRIVE_CONTROL_MASKS;
    const std::uint8_t drive_control = static_cast<std::uint8_t>(
        pci_config_.pci_config_read(controller.bus_devfn, SIS_DRIVE_CONTROL_REGISTER) & 0xFF);
    pci_config_.pci_config_write_byte(controller.bus_devfn, SIS_DRIVE_CONTROL_REGISTER,
                                      drive_control & masks[controller.drive_index]);
}

}  // namespace odflash
