#include "pciide/drive_timing.hpp"

#include <array>

namespace odflash {

namespace {

constexpr std::uint16_t MODES_PER_CLASS = 5;

// SiS timing values, indexed by 5 * class + mode number: PIO 0-4, multiword DMA 5-9, Ultra DMA
// 10-14; each drive has an even and an odd timing register. Kind 8 (the 5513 beside a 530 host
// bridge) takes the same rows as kinds 6 and 7: nothing in this tool asks for an Ultra DMA mode,
// and a value set no caller uses would go untried onto a real controller.
constexpr std::array<std::uint8_t, 15> TIMING_EVEN_TABLE{
    0x03, 0x03, 0x03, 0x02, 0x01, 0x03, 0x02, 0x01, 0x00, 0x00, 0x03, 0x02, 0x01, 0x01, 0x01};
constexpr std::array<std::uint8_t, 15> TIMING_ODD_TABLE{
    0x05, 0x05, 0x05, 0x04, 0x03, 0x05, 0x04, 0x03, 0x00, 0x00, 0xE5, 0xC4, 0xA3, 0x00, 0x00};

// Register 4Bh keeps per-drive bits (bits d and d + 4 for drive index d on kinds 6 and 8) that
// are cleared for the drive being retuned.
constexpr std::uint8_t SIS_DRIVE_CONTROL_REGISTER = 0x4B;
constexpr std::uint8_t SIS_TIMING_REGISTER_BASE = 0x40;
constexpr std::array<std::uint8_t, 4> SIS_5513_DRIVE_CONTROL_MASKS{0xEE, 0xDD, 0xBB, 0x77};
constexpr std::array<std::uint8_t, 4> SIS_0597_DRIVE_CONTROL_MASKS{0xFA, 0xBB, 0xF5, 0x77};

bool is_programmed_kind(IdeKind kind) {
    return kind == IdeKind::Sis5513 || kind == IdeKind::Sis0597 || kind == IdeKind::Sis5513With530;
}

}  // namespace

DriveTiming::DriveTiming(Machine& machine) : pci_config_(machine) {}

void DriveTiming::set_drive_timing(std::uint8_t position, std::uint16_t mode) {
    const IdeKind kind = pci_config_.find_ide_controller(controller_);

    const std::uint8_t value = static_cast<std::uint8_t>(mode & 0xFF);
    if (value < 0x20) {
        timing_request_.transfer_class = TRANSFER_CLASS_PIO;
        timing_request_.pio_mode = value;
    } else if (value < 0x40) {
        timing_request_.transfer_class = TRANSFER_CLASS_MULTIWORD_DMA;
        timing_request_.mwdma_mode = value;
    } else {
        timing_request_.transfer_class = TRANSFER_CLASS_ULTRA_DMA;
        timing_request_.udma_mode = value;
    }

    // Positions count 1 to 4; anything else names no drive, and nothing is written for it.
    if (position < 1 || position > 4) {
        return;
    }
    timing_request_.channel = static_cast<std::uint16_t>((position - 1) / 2);
    timing_request_.drive = static_cast<std::uint16_t>((position - 1) % 2);

    if (!is_programmed_kind(kind)) {
        return;
    }

    controller_.drive_index =
        static_cast<std::uint16_t>(2 * timing_request_.channel + timing_request_.drive);

    std::uint16_t mode_number = 0;
    switch (timing_request_.transfer_class) {
        case TRANSFER_CLASS_PIO:
            mode_number = timing_request_.pio_mode & 7;
            break;
        case TRANSFER_CLASS_MULTIWORD_DMA:
            mode_number = timing_request_.mwdma_mode & 3;
            break;
        default:
            mode_number = timing_request_.udma_mode & 3;
            break;
    }
    const std::size_t index = MODES_PER_CLASS * timing_request_.transfer_class + mode_number;

    const std::uint8_t even_register =
        static_cast<std::uint8_t>(SIS_TIMING_REGISTER_BASE + 2 * controller_.drive_index);
    pci_config_.pci_config_write_byte(controller_.bus_devfn, even_register,
                                      TIMING_EVEN_TABLE[index]);
    pci_config_.pci_config_write_byte(controller_.bus_devfn,
                                      static_cast<std::uint8_t>(even_register + 1),
                                      TIMING_ODD_TABLE[index]);

    const std::array<std::uint8_t, 4>& masks =
        kind == IdeKind::Sis0597 ? SIS_0597_DRIVE_CONTROL_MASKS : SIS_5513_DRIVE_CONTROL_MASKS;
    const std::uint8_t drive_control = static_cast<std::uint8_t>(
        pci_config_.pci_config_read(controller_.bus_devfn, SIS_DRIVE_CONTROL_REGISTER) & 0xFF);
    pci_config_.pci_config_write_byte(controller_.bus_devfn, SIS_DRIVE_CONTROL_REGISTER,
                                      drive_control & masks[controller_.drive_index]);
}

}  // namespace odflash
