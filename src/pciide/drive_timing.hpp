#pragma once
// Retuning the host's IDE controller for one drive position. Only the SiS controllers are
// programmed; every other kind, and a machine without a supported controller, is left alone.

#include <cstdint>

#include "pciide/pci_config.hpp"
#include "platform/machine.hpp"

namespace odflash {

// ATA SET FEATURES transfer-mode values the tool uses: PIO flow-control mode 0 while a part that
// needs the slowest register timing is identified and written, multiword DMA mode 2 after.
inline constexpr std::uint16_t TRANSFER_MODE_PIO_FLOW_CONTROL_0 = 0x08;
inline constexpr std::uint16_t TRANSFER_MODE_MULTIWORD_DMA_2 = 0x22;

class DriveTiming {
  public:
    explicit DriveTiming(Machine& machine);

    // Sets the timing of the position (1 to 4) for an ATA transfer-mode value (low 8 bits
    // count). A position outside 1 to 4 writes nothing.
    void set_drive_timing(std::uint8_t position, std::uint16_t mode);

  private:
    // Transfer classes of a transfer-mode value.
    static constexpr std::uint16_t TRANSFER_CLASS_PIO = 0;            // below 20h
    static constexpr std::uint16_t TRANSFER_CLASS_MULTIWORD_DMA = 1;  // 20h to 3Fh
    static constexpr std::uint16_t TRANSFER_CLASS_ULTRA_DMA = 2;      // 40h and above

    // What the last call asked for, rewritten by each call.
    struct TimingRequest {
        std::uint16_t channel = 0;  // 0 primary, 1 secondary
        std::uint16_t drive = 0;    // 0 master, 1 slave
        std::uint16_t pio_mode = 0;
        std::uint16_t mwdma_mode = 0;
        std::uint16_t udma_mode = 0;
        std::uint16_t transfer_class = TRANSFER_CLASS_PIO;
    };

    // The controller found by the last call, with the drive being retuned.
    PciIdeController controller_;
    TimingRequest timing_request_;
    PciConfig pci_config_;
};

}  // namespace odflash
