#pragma once
// Retuning the host's IDE controller for one drive position. Only the SiS controllers are
// programmed; every other kind, and a machine without a supported controller, is left alone.

#include <array>
#include <cstdint>

#include "pciide/pci_config.hpp"
#include "platform/machine.hpp"

namespace odflash {

// ATA SET FEATURES transfer-mode values the tool uses: PIO flow-control mode 0 while a part that
// needs the slowest register timing is identified and written, multiword DMA mode 2 after.
inline constexpr std::uint16_t TRANSFER_MODE_PIO_FLOW_CONTROL_0 = 0x08;
inline constexpr std::uint16_t TRANSFER_MODE_MULTIWORD_DMA_2 = 0x22;

// Transfer classes of a transfer-mode value.
inline constexpr std::uint16_t TRANSFER_CLASS_PIO = 0;            // below 20h
inline constexpr std::uint16_t TRANSFER_CLASS_MULTIWORD_DMA = 1;  // 20h to 3Fh
inline constexpr std::uint16_t TRANSFER_CLASS_ULTRA_DMA = 2;      // 40h and above

struct TimingRequest {
    std::uint16_t channel = 0;  // 0 primary, 1 secondary
    std::uint16_t drive = 0;    // 0 master, 1 slave
    std::uint16_t pio_mode = 0;
    std::uint16_t mwdma_mode = 0;
    std::uint16_t udma_mode = 0;
    std::uint16_t transfer_class = TRANSFER_CLASS_PIO;
};

// SiS timing values, indexed by 5 * class + mode number: PIO 0-4, multiword DMA 5-9, Ultra DMA
// 10-14; each drive has an even and an odd timing register. Kind 8 (the 5513 beside a 530 host
// bridge) takes the same rows as kinds 6 and 7: nothing in this tool asks for an Ultra DMA mode,
// and a value set no caller uses would go untried onto a real controller.
inline constexpr std::array<std::uint8_t, 15> TIMING_EVEN_TABLE{
    0x03, 0x03, 0x03, 0x02, 0x01, 0x03, 0x02, 0x01, 0x00, 0x00, 0x03, 0x02, 0x01, 0x01, 0x01};
inline constexpr std::array<std::uint8_t, 15> TIMING_ODD_TABLE{
    0x05, 0x05, 0x05, 0x04, 0x03, 0x05, 0x04, 0x03, 0x00, 0x00, 0xE5, 0xC4, 0xA3, 0x00, 0x00};

// Register 4Bh keeps per-drive bits (bits d and d + 4 for drive index d on kinds 6 and 8) that
// are cleared for the drive being retuned.
inline constexpr std::uint8_t SIS_DRIVE_CONTROL_REGISTER = 0x4B;
inline constexpr std::uint8_t SIS_TIMING_REGISTER_BASE = 0x40;
inline constexpr std::array<std::uint8_t, 4> SIS_5513_DRIVE_CONTROL_MASKS{0xEE, 0xDD, 0xBB, 0x77};
inline constexpr std::array<std::uint8_t, 4> SIS_0597_DRIVE_CONTROL_MASKS{0xFA, 0xBB, 0xF5, 0x77};

class DriveTiming {
  public:
    explicit DriveTiming(Machine& machine);

    // Sets the timing of the position (1 to 4) for an ATA transfer-mode value (low 8 bits
    // count). A position outside 1 to 4 writes nothing.
    void set_drive_timing(std::uint8_t position, std::uint16_t mode);

    PciIdeController controller;
    TimingRequest timing_request;

  private:
    PciConfig pci_config_;
};

}  // namespace odflash
