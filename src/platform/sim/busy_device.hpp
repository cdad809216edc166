#pragma once
// A device that hangs with BSY set: every register reads as the status, and nothing, DEVICE
// RESET and SRST included, brings it back.

#include "platform/sim/ide_device.hpp"

namespace odflash::sim {

class BusyDevice : public IdeDevice {
  public:
    std::uint8_t status() override { return STATUS; }
    std::uint8_t read_register(IdeRegister) override { return STATUS; }
    void write_register(IdeRegister, std::uint8_t) override {}
    void write_command(std::uint8_t) override {}
    std::uint16_t read_data() override { return static_cast<std::uint16_t>(STATUS << 8 | STATUS); }
    void write_data(std::uint16_t) override {}
    void power_up() override {}

  private:
    // BSY with the ready bits a drive showed before it locked up.
    static constexpr std::uint8_t STATUS = IDE_STATUS_BSY | IDE_STATUS_DRDY | IDE_STATUS_DSC;
};

}  // namespace odflash::sim
