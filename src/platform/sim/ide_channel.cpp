/*
 * Works out who drives the bus and carries out the paths that the inline in8 and out8 hand over.
 * answer() looks at the selected slot and present() afresh on each call, so a detached or dropped
 * device changes the result at once. Word accesses to anything but the data register go back
 * through in8 and out8, which keeps the decoding of offsets in one place.
 */
#include "platform/sim/ide_channel.hpp"

namespace odflash::sim {

IdeChannel::IdeChannel(FloatingBus floating) : floating_(floating) {}

void IdeChannel::attach(std::uint8_t device_number, IdeDevice& device) {
    device.set_device_number(device_number);
    // The mask keeps the index in range: number 2 lands in slot 0 and replaces any device there.
    slots_[device_number & 1] = &device;
}

void IdeChannel::detach(std::uint8_t device_number) {
    slots_[device_number & 1] = nullptr;
}

IdeChannel::Answer IdeChannel::answer() const {
    const IdeDevice* selected = slots_[selected_];
    if (selected != nullptr && selected->present()) {
        return Answer::Device;
    }
    const IdeDevice* device0 = slots_[0];
    if (selected_ == 1 && device0 != nullptr && device0->present()) {
        return Answer::StandIn;
    }
    return Answer::Nobody;
}

std::uint8_t IdeChannel::read_without_device(IdeRegister reg) const {
    if (answer() == Answer::StandIn) {
        switch (reg) {
            case IdeRegister::StatusCommand:
            case IdeRegister::Data:
                return 0x00;
            default:
                return written_[static_cast<std::uint8_t>(reg)];
        }
    }
    return floating_byte();
}

std::uint16_t IdeChannel::in16(std::uint16_t offset) {
    if (offset != static_cast<std::uint16_t>(IdeRegister::Data)) {
        // Only the data register is 16 bits wide; the upper lines float.
        return static_cast<std::uint16_t>(0xFF00 | in8(offset));
    }
    switch (answer()) {
        case Answer::Device:
            return slots_[selected_]->read_data();
        case Answer::StandIn:
            return 0x0000;
        case Answer::Nobody:
            break;
    }
    return static_cast<std::uint16_t>(0xFF00 | floating_byte());
}

void IdeChannel::write_device_control(std::uint8_t value) {
    // Neither selection nor busy status gates this write, so a soft reset also reaches a device
    // stuck in BSY.
    for (IdeDevice* device : slots_) {
        if (device != nullptr && device->present()) {
            device->write_device_control(value);
        }
    }
}

void IdeChannel::out16(std::uint16_t offset, std::uint16_t value) {
    if (offset != static_cast<std::uint16_t>(IdeRegister::Data)) {
        out8(offset, static_cast<std::uint8_t>(value));
        return;
    }
    if (answer() == Answer::Device) {
        slots_[selected_]->write_data(value);
    }
}

void IdeChannel::write_command(std::uint8_t command) {
    if (answer() != Answer::Device) {
        return;  // an absent device 1 ignores its commands; nobody hears an empty slot
    }
    IdeDevice& device = *slots_[selected_];
    // Status 58h has DRQ set (58h & 88h = 08h), so the command is dropped; 50h lets it through.
    if (command != IDE_COMMAND_DEVICE_RESET && !device.hears_while_busy() &&
        (device.status() & (IDE_STATUS_BSY | IDE_STATUS_DRQ)) != 0) {
        return;
    }
    device.write_command(command);
}

}  // namespace odflash::sim
