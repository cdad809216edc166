#pragma once
// One device on an IDE cable as its channel sees it: the task-file registers it latches, its
// status, the command it is given, the data register and the device control register. The
// channel decodes the port, picks the device by the DEV bit and keeps the bus rules; the device
// keeps its own protocol state and reads the time from the PC's virtual clock.

#include <cstdint>

#include "platform/sim/virtual_clock.hpp"

namespace odflash::sim {

// Command-block registers by offset from the block's base port, read and write meaning side by
// side.
enum class IdeRegister : std::uint8_t {
    Data = 0,           // data / data (16-bit PIO transfers)
    ErrorFeatures = 1,  // error / features
    SectorCount = 2,    // sector count or interrupt reason / sector count
    SectorNumber = 3,   // sector number / sector number
    CylinderLow = 4,    // cylinder low or byte count low / cylinder low
    CylinderHigh = 5,   // cylinder high or byte count high / cylinder high
    DeviceHead = 6,     // device/head / device/head (bit 4 selects the device)
    StatusCommand = 7,  // status / command
};

// Status register bits.
inline constexpr std::uint8_t IDE_STATUS_BSY = 0x80;   // busy: no other bit is valid
inline constexpr std::uint8_t IDE_STATUS_DRDY = 0x40;  // device ready
inline constexpr std::uint8_t IDE_STATUS_DF = 0x20;    // device fault
inline constexpr std::uint8_t IDE_STATUS_DSC = 0x10;   // seek complete / service
inline constexpr std::uint8_t IDE_STATUS_DRQ = 0x08;   // data request
inline constexpr std::uint8_t IDE_STATUS_ERR = 0x01;   // error (CHECK for packet devices)

// Error register bits.
inline constexpr std::uint8_t IDE_ERROR_ABRT = 0x04;  // command aborted

// Device control register bits.
inline constexpr std::uint8_t IDE_CONTROL_SRST = 0x04;  // software reset of both devices
inline constexpr std::uint8_t IDE_CONTROL_NIEN = 0x02;  // interrupt disabled

// Device/head bit that selects device 1.
inline constexpr std::uint8_t IDE_DEVICE_HEAD_DEV = 0x10;

inline constexpr std::uint8_t IDE_COMMAND_DEVICE_RESET = 0x08;

class IdeDevice {
  public:
    IdeDevice() = default;
    IdeDevice(const IdeDevice&) = delete;
    IdeDevice& operator=(const IdeDevice&) = delete;
    virtual ~IdeDevice() = default;

    // False once the device has dropped off the bus; the channel then floats its slot. A flag
    // rather than a virtual call: the channel asks it on every access of the device.
    bool present() const { return present_; }
    // True while the device latches register writes and takes commands although its status
    // shows BSY: an interface whose BSY bit nothing clears while a minimal boot loop still
    // polls the registers. The channel then passes what the host writes.
    bool hears_while_busy() const { return hears_while_busy_; }

    // The status register; the alternate status reads the same (no interrupt is modelled).
    // Calling it has no effect on the device beyond settling what the clock says is done, so
    // the channel may also ask it before gating a register write.
    virtual std::uint8_t status() = 0;

    // Offsets 1 to 6. Both devices on a cable latch every register write; a device acts on
    // the writes only while its DEV bit is selected (device_number()).
    virtual std::uint8_t read_register(IdeRegister reg) = 0;
    virtual void write_register(IdeRegister reg, std::uint8_t value) = 0;

    // A command for this device (the channel sends it only to the selected one).
    virtual void write_command(std::uint8_t command) = 0;

    virtual std::uint16_t read_data() = 0;
    virtual void write_data(std::uint16_t value) = 0;

    // Device control register, seen by both devices. A write moves the SRST line: the device is
    // held in reset while the bit is set and starts its reset when it is released.
    void write_device_control(std::uint8_t value) {
        settle();
        const bool was_held = (device_control_ & IDE_CONTROL_SRST) != 0;
        const bool held = (value & IDE_CONTROL_SRST) != 0;
        device_control_ = value;
        if (held && !was_held) {
            hold_soft_reset();
        } else if (was_held && !held) {
            release_soft_reset();
        }
    }

    // The device control register as last written.
    std::uint8_t device_control() const { return device_control_; }

    // Power cycle: the device starts again from its power-on state.
    virtual void power_up() = 0;

    // 0 or 1: the slot on the cable (set by the channel on attach).
    std::uint8_t device_number() const { return device_number_; }
    void set_device_number(std::uint8_t number) { device_number_ = number & 1; }

  protected:
    // Whatever the clock says is done by now happens first.
    virtual void settle() {}
    // SRST set: BSY until it is released. SRST cleared: the reset starts, as after DEVICE RESET.
    // A device that nothing brings back ignores both.
    virtual void hold_soft_reset() {}
    virtual void release_soft_reset() {}
    // At power-up the SRST line is low.
    void clear_device_control() { device_control_ = 0; }

    // For a device that drops off the bus and comes back at power-up.
    void set_present(bool present) { present_ = present; }
    void set_hears_while_busy(bool hears) { hears_while_busy_ = hears; }

  private:
    std::uint8_t device_number_ = 0;
    std::uint8_t device_control_ = 0;
    bool present_ = true;
    bool hears_while_busy_ = false;
};

// A device that resets as the ATA standard has it, the one way every model here does: BSY while
// SRST is held; once SRST is released, on DEVICE RESET, or when its firmware restarts itself, BSY
// for the device's reset time, after which it shows its signature (finish_reset).
class ResettingDevice : public IdeDevice {
  protected:
    ResettingDevice(const VirtualClock& clock, std::uint64_t reset_busy_us)
        : clock_(clock), reset_busy_us_(reset_busy_us) {}

    std::uint64_t now_us() const { return clock_.now_us(); }

    // BSY for the reset time from now; the command under way is dropped.
    void start_reset() {
        reset_ = ResetStep::Timed;
        reset_ends_us_ = now_us() + reset_busy_us_;
        drop_command();
        settle();
    }
    // BSY for a reset: SRST held, or the reset time not yet over.
    bool resetting() const { return reset_ != ResetStep::None; }
    // The first step of the model's settle(): a reset whose time is over ends here. True when a
    // reset is or was under way, so that nothing else settles in the same step.
    bool settle_reset() {
        if (reset_ == ResetStep::None) return false;
        if (reset_ == ResetStep::Timed && now_us() >= reset_ends_us_) {
            reset_ = ResetStep::None;
            finish_reset();
        }
        return true;
    }
    // At power-up no reset is under way.
    void clear_reset() { reset_ = ResetStep::None; }

    // A reset begins: whatever command the device was running is gone.
    virtual void drop_command() = 0;
    // The reset is over: the signature and the ready status are in place.
    virtual void finish_reset() = 0;

  private:
    enum class ResetStep : std::uint8_t {
        None,
        Held,   // SRST set
        Timed,  // until reset_ends_us_
    };

    void hold_soft_reset() final {
        reset_ = ResetStep::Held;
        drop_command();
    }
    void release_soft_reset() final { start_reset(); }

    const VirtualClock& clock_;
    std::uint64_t reset_busy_us_;
    ResetStep reset_ = ResetStep::None;
    std::uint64_t reset_ends_us_ = 0;
};

}  // namespace odflash::sim
