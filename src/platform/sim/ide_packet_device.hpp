#pragma once
// What every packet (ATAPI) device on the cable shares: the register file, DEVICE RESET with its
// busy time and signature, and the PIO PACKET protocol with its phases (BSY, DRQ for the
// command packet, DRQ data blocks sized by the host's byte count limit, the status phase),
// interrupt reasons, CHECK CONDITION with sense data, and a pending UNIT ATTENTION after a
// reset. A model supplies its INQUIRY data and may take vendor commands.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/sim/ide_device.hpp"
#include "platform/sim/virtual_clock.hpp"

namespace odflash::sim {

// How a device reads a zero byte count limit with a data-in command.
enum class ByteCountRule : std::uint8_t {
    OwnBlockSize,  // the drives of the day take zero as "use your own block size"
    AbortZero,     // the newer rule: zero is invalid and the command is aborted
};

struct PacketTiming {
    std::uint64_t reset_busy_us = 20'000;  // DEVICE RESET or SRST until BSY clears
    std::uint64_t packet_request_us = 50;  // PACKET until DRQ asks for the command packet
    std::uint64_t command_busy_us = 500;   // command packet until data or status
    std::uint64_t block_gap_us = 20;       // between data blocks of one command
};

// Sense keys and additional sense codes the devices report.
struct Sense {
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
};
inline constexpr Sense SENSE_NONE{0x00, 0x00, 0x00};
inline constexpr Sense SENSE_NO_MEDIUM{0x02, 0x3A, 0x00};       // NOT READY, medium not present
inline constexpr Sense SENSE_HARDWARE_ERROR{0x04, 0x44, 0x00};  // internal target failure
inline constexpr Sense SENSE_INVALID_OPCODE{0x05, 0x20, 0x00};  // ILLEGAL REQUEST
inline constexpr Sense SENSE_INVALID_FIELD{0x05, 0x24, 0x00};   // ILLEGAL REQUEST, in the CDB
inline constexpr Sense SENSE_RESET_OCCURRED{0x06, 0x29, 0x00};  // UNIT ATTENTION, power on/reset

inline constexpr std::size_t INQUIRY_LENGTH = 36;
using InquiryData = std::array<std::uint8_t, INQUIRY_LENGTH>;

// Standard INQUIRY data of a CD/DVD drive with the texts blank-padded or cut to 8, 16 and 4.
InquiryData make_inquiry_data(std::string_view vendor, std::string_view product,
                              std::string_view revision);

class PacketDevice : public ResettingDevice {
  public:
    // Inline for the device classes that call it: the host polls the status between nearly all
    // of its register writes and the channel reads it before each of them, and an idle device
    // has nothing to settle.
    std::uint8_t status() override {
        if (phase_ == Phase::Idle && !resetting()) {
            return status_;
        }
        return status_while_running();
    }
    std::uint8_t read_register(IdeRegister reg) override;
    void write_register(IdeRegister reg, std::uint8_t value) override;
    void write_command(std::uint8_t command) override;
    std::uint16_t read_data() override;
    void write_data(std::uint16_t value) override;
    void power_up() override;

    bool disc_spinning() const { return disc_spinning_; }

  protected:
    PacketDevice(const VirtualClock& clock, const PacketTiming& timing, ByteCountRule rule,
                 bool unit_attention_after_reset);

    bool selected() const {
        return ((device_head_ & IDE_DEVICE_HEAD_DEV) != 0) == (device_number() == 1);
    }
    bool command_running() const { return phase_ != Phase::Idle || resetting(); }

    // Status bits of a device that is ready: DRDY and DSC (50h) for a plain drive.
    virtual std::uint8_t ready_status() const { return IDE_STATUS_DRDY | IDE_STATUS_DSC; }
    // Status after a reset: a packet device leaves DRDY clear.
    virtual std::uint8_t reset_status() const { return 0x00; }
    // The INQUIRY data the device answers with, and whether that answer ends in CHECK CONDITION.
    virtual const InquiryData& inquiry_data() const = 0;
    virtual bool inquiry_fails() const { return false; }
    // A command that is not one of the standard ones; answer true when it was taken.
    virtual bool vendor_command(std::uint8_t) { return false; }
    // A register write seen while the device is selected, after it has been latched.
    virtual void register_written(IdeRegister, std::uint8_t) {}
    // The device has been reset (DEVICE RESET, SRST or power-up); the signature is in place.
    virtual void after_reset() {}

    // End of a command the model ran itself: status phase with or without an error.
    void complete_command();
    void abort_command();

    // Latches a write to offsets 1 to 6 and answers true; the data and command offsets are no
    // registers here. Inline so that a model overriding write_register keeps it cheap.
    bool latch_register(IdeRegister reg, std::uint8_t value) {
        switch (reg) {
            case IdeRegister::ErrorFeatures:
                features_ = value;
                return true;
            case IdeRegister::SectorCount:
                sector_count_ = value;
                return true;
            case IdeRegister::SectorNumber:
                sector_number_ = value;
                return true;
            case IdeRegister::CylinderLow:
                cylinder_low_ = value;
                return true;
            case IdeRegister::CylinderHigh:
                cylinder_high_ = value;
                return true;
            case IdeRegister::DeviceHead:
                device_head_ = value;
                return true;
            case IdeRegister::Data:
            case IdeRegister::StatusCommand:
                break;
        }
        return false;
    }

    // Latched task-file registers.
    std::uint8_t features_ = 0;
    std::uint8_t sector_count_ = 0;
    std::uint8_t sector_number_ = 0;
    std::uint8_t cylinder_low_ = 0;
    std::uint8_t cylinder_high_ = 0;
    std::uint8_t device_head_ = 0;
    std::uint8_t error_ = 0;

  private:
    enum class Phase : std::uint8_t {
        Idle,        // no command: the status register holds the last outcome
        PacketWait,  // BSY before DRQ asks for the command packet
        PacketIn,    // DRQ, interrupt reason CoD: the host writes the 12 packet bytes
        Executing,   // BSY while the command runs
        DataIn,      // DRQ, interrupt reason IO: the host reads one block
        BlockWait,   // BSY between two data blocks
    };

    void settle() final;
    void drop_command() final;
    void finish_reset() final;
    std::uint8_t status_while_running();
    void put_signature();
    void run_packet();
    void start_data_in(std::span<const std::uint8_t> bytes, std::uint32_t allocation_length,
                       bool fail_after);
    void start_block();
    void check_condition(const Sense& sense);
    void identify_packet_device();
    bool take_unit_attention();

    PacketTiming timing_;
    ByteCountRule byte_count_rule_;
    bool unit_attention_after_reset_;

    Phase phase_ = Phase::Idle;
    std::uint64_t busy_until_us_ = 0;
    std::uint8_t status_ = 0;

    std::array<std::uint8_t, 12> packet_{};
    std::uint8_t packet_bytes_ = 0;
    std::uint16_t byte_count_limit_ = 0;
    bool pio_data_in_ = false;  // an ATA data-in command (no interrupt reason, 512-byte block)

    std::array<std::uint8_t, 512> buffer_{};
    std::uint32_t data_length_ = 0;
    std::uint32_t data_position_ = 0;
    std::uint32_t block_end_ = 0;
    bool fail_after_data_ = false;

    Sense sense_{};
    bool unit_attention_ = true;
    bool disc_spinning_ = false;
};

}  // namespace odflash::sim
