#pragma once
// An ATA hard disk on the cable: ready at once, answers IDENTIFY DEVICE, and aborts the packet
// device's commands (DEVICE RESET and PACKET) as a non-packet device must.

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/sim/ide_device.hpp"
#include "platform/sim/virtual_clock.hpp"

namespace odflash::sim {

struct HardDiskSettings {
    std::string_view model = "SIMULATED ATA DISK 540";
    std::string_view revision = "1.0";
    std::uint64_t reset_busy_us = 2'000;  // SRST released until BSY clears
};

class HardDisk : public ResettingDevice {
  public:
    // The texts are copied into the identify data.
    HardDisk(const VirtualClock& clock, const HardDiskSettings& settings);

    std::uint8_t status() override;
    std::uint8_t read_register(IdeRegister reg) override;
    void write_register(IdeRegister reg, std::uint8_t value) override;
    void write_command(std::uint8_t command) override;
    std::uint16_t read_data() override;
    void write_data(std::uint16_t) override {}
    void power_up() override;

  private:
    enum class Phase : std::uint8_t {
        Idle,    // ready; the status holds the last outcome
        DataIn,  // DRQ: the host reads the identify block
    };
    void settle() final;
    void drop_command() override { phase_ = Phase::Idle; }
    void finish_reset() override;
    void put_signature();

    std::array<std::uint8_t, 512> identify_{};

    Phase phase_ = Phase::Idle;
    std::uint16_t data_position_ = 0;
    std::uint8_t status_ = 0;
    std::uint8_t error_ = 0;
    std::array<std::uint8_t, 8> registers_{};  // latched by offset
};

}  // namespace odflash::sim
