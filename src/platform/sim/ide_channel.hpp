#pragma once
// One IDE channel: the command block (eight ports from its base) and the control block's
// alternate status / device control port, with two device slots chosen by bit 4 of device/head.
// The channel holds the bus rules shared by every device: an empty channel floats, device 0
// answers for an absent device 1, and register writes are dropped while the selected device is
// busy or requests data (except DEVICE RESET, the way to recover a stuck device, and for a
// device that still listens while it shows BSY).

#include <array>
#include <cstdint>

#include "platform/sim/ide_device.hpp"

namespace odflash::sim {

// What the host reads from a slot no device drives.
enum class FloatingBus : std::uint8_t {
    AllOnes,      // every line floats high: FFh, so BSY reads set for ever
    Dd7PullDown,  // the pull-down on DD7 the standard asks for: 7Fh, BSY clear
};

class IdeChannel {
  public:
    // Offset of the control block's alternate status / device control port from the command
    // block base (3F6h = 1F0h + 206h, 376h = 170h + 206h).
    static constexpr std::uint16_t CONTROL_OFFSET = 0x206;

    explicit IdeChannel(FloatingBus floating = FloatingBus::AllOnes);

    // The device stays owned by the caller and must outlive its attachment.
    void attach(std::uint8_t device_number, IdeDevice& device);
    void detach(std::uint8_t device_number);
    IdeDevice* device(std::uint8_t device_number) const { return slots_[device_number & 1]; }

    // Offsets 0 to 7 of the command block and CONTROL_OFFSET; any other offset floats.
    // in8 and out8 are defined below, inline: nearly every port access of a test or a rehearsal
    // is a task-file register write or a status read through them, so SimMachine's routing
    // inlines them and only the device calls remain.
    std::uint8_t in8(std::uint16_t offset);
    std::uint16_t in16(std::uint16_t offset);
    void out8(std::uint16_t offset, std::uint8_t value);
    void out16(std::uint16_t offset, std::uint16_t value);

  private:
    enum class Answer : std::uint8_t {
        Device,   // the selected device drives the bus
        StandIn,  // device 1 is absent and device 0 answers for it
        Nobody,   // nothing drives the bus: it floats
    };
    Answer answer() const;
    std::uint8_t floating_byte() const { return floating_ == FloatingBus::AllOnes ? 0xFF : 0x7F; }
    // A read of offsets 0 to 7 while the selected device is absent or gone: the stand-in or
    // the floating bus.
    std::uint8_t read_without_device(IdeRegister reg) const;
    void write_register(IdeRegister reg, std::uint8_t value);
    void write_command(std::uint8_t command);
    void write_device_control(std::uint8_t value);

    FloatingBus floating_;
    std::array<IdeDevice*, 2> slots_{};
    std::uint8_t selected_ = 0;
    // What the host last wrote to offsets 1 to 6, which device 0 reads back for an absent
    // device 1.
    std::array<std::uint8_t, 8> written_{};
};

// Hot, as the rest of the per-access path (see SimMachine::port_in8).
[[gnu::hot]] inline std::uint8_t IdeChannel::in8(std::uint16_t offset) {
    if (offset == CONTROL_OFFSET) {
        offset = static_cast<std::uint16_t>(IdeRegister::StatusCommand);
    } else if (offset > 7) {
        return floating_byte();
    }
    const IdeRegister reg = static_cast<IdeRegister>(offset);
    IdeDevice* const device = slots_[selected_];
    if (device == nullptr || !device->present()) [[unlikely]] {
        return read_without_device(reg);
    }
    switch (reg) {
        case IdeRegister::StatusCommand:
            return device->status();
        case IdeRegister::Data:
            return static_cast<std::uint8_t>(device->read_data());
        default:
            return device->read_register(reg);
    }
}

[[gnu::hot]] inline void IdeChannel::out8(std::uint16_t offset, std::uint8_t value) {
    if (offset > 7) {
        if (offset == CONTROL_OFFSET) {
            write_device_control(value);
        }
        return;
    }
    const IdeRegister reg = static_cast<IdeRegister>(offset);
    switch (reg) {
        case IdeRegister::Data:
            if (answer() == Answer::Device) {
                slots_[selected_]->write_data(value);
            }
            return;
        case IdeRegister::StatusCommand:
            write_command(value);
            return;
        default:
            write_register(reg, value);
            return;
    }
}

// Offsets 1 to 6: both devices latch the write unless the selected one is busy or requests
// data. Inline with SimMachine's routing, since every flash bus code is such a write.
inline void IdeChannel::write_register(IdeRegister reg, std::uint8_t value) {
    IdeDevice* const selected = slots_[selected_];
    if (selected != nullptr && selected->present() && !selected->hears_while_busy() &&
        (selected->status() & (IDE_STATUS_BSY | IDE_STATUS_DRQ)) != 0) {
        return;
    }
    written_[static_cast<std::uint8_t>(reg)] = value;
    for (IdeDevice* const device : slots_) {
        if (device != nullptr && device->present()) {
            device->write_register(reg, value);
        }
    }
    if (reg == IdeRegister::DeviceHead) {
        selected_ = (value & IDE_DEVICE_HEAD_DEV) != 0 ? 1 : 0;
    }
}

}  // namespace odflash::sim
