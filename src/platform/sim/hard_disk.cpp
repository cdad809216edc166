#include "platform/sim/hard_disk.hpp"

namespace odflash::sim {
namespace {

constexpr std::uint8_t COMMAND_IDENTIFY_DEVICE = 0xEC;

// A ready disk shows DRDY and DSC; an aborted command adds ERR with ABRT in the error register.
constexpr std::uint8_t STATUS_READY = IDE_STATUS_DRDY | IDE_STATUS_DSC;

// Geometry of a small disk of the time: 1048 cylinders, 16 heads, 63 sectors.
constexpr std::uint16_t CYLINDERS = 1048;
constexpr std::uint16_t HEADS = 16;
constexpr std::uint16_t SECTORS = 63;

// Stores the low byte first, the order in which read_data() puts a word together again.
void put_word(std::array<std::uint8_t, 512>& data, std::size_t word, std::uint16_t value) {
    data[word * 2] = static_cast<std::uint8_t>(value);
    data[word * 2 + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Two characters a word, the first in the high byte, blank-padded.
void put_text(std::array<std::uint8_t, 512>& data, std::size_t first_word, std::size_t words,
              std::string_view text) {
    for (std::size_t i = 0; i < words * 2; ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        // The XOR swaps each pair of bytes: revision "1.0" at word 23 puts '1' in byte 47, '.' in
        // 46, '0' in 49 and a blank in 48. Text longer than the field is cut.
        data[first_word * 2 + (i ^ 1)] = static_cast<std::uint8_t>(c);
    }
}

}  // namespace

HardDisk::HardDisk(const VirtualClock& clock, const HardDiskSettings& settings)
    : ResettingDevice(clock, settings.reset_busy_us) {
    const std::uint32_t total = std::uint32_t{CYLINDERS} * HEADS * SECTORS;
    put_word(identify_, 0, 0x0040);  // fixed disk
    put_word(identify_, 1, CYLINDERS);
    put_word(identify_, 3, HEADS);
    put_word(identify_, 6, SECTORS);
    put_text(identify_, 10, 10, "SIMDISK0001");
    put_text(identify_, 23, 4, settings.revision);
    put_text(identify_, 27, 20, settings.model);
    put_word(identify_, 49, 0x0200);  // LBA
    put_word(identify_, 60, static_cast<std::uint16_t>(total));
    put_word(identify_, 61, static_cast<std::uint16_t>(total >> 16));
    power_up();
}

void HardDisk::power_up() {
    phase_ = Phase::Idle;
    clear_reset();
    clear_device_control();
    registers_.fill(0);
    put_signature();
    status_ = STATUS_READY;
}

// Keeps the high four bits of the device/head register, so power_up() has to clear the registers
// before this runs.
void HardDisk::put_signature() {
    registers_[static_cast<std::size_t>(IdeRegister::SectorCount)] = 0x01;
    registers_[static_cast<std::size_t>(IdeRegister::SectorNumber)] = 0x01;
    registers_[static_cast<std::size_t>(IdeRegister::CylinderLow)] = 0x00;
    registers_[static_cast<std::size_t>(IdeRegister::CylinderHigh)] = 0x00;
    registers_[static_cast<std::size_t>(IdeRegister::DeviceHead)] &= 0xF0;
    error_ = 0x01;
}

void HardDisk::settle() {
    settle_reset();
}

void HardDisk::finish_reset() {
    phase_ = Phase::Idle;
    put_signature();
    status_ = STATUS_READY;
}

std::uint8_t HardDisk::status() {
    settle();
    if (resetting()) {
        return IDE_STATUS_BSY;
    }
    return status_;
}

std::uint8_t HardDisk::read_register(IdeRegister reg) {
    settle();
    // Reads give the error and writes set the features at this one offset, so the latched byte is
    // not what comes back.
    if (reg == IdeRegister::ErrorFeatures) {
        return error_;
    }
    return registers_[static_cast<std::size_t>(reg)];
}

void HardDisk::write_register(IdeRegister reg, std::uint8_t value) {
    registers_[static_cast<std::size_t>(reg)] = value;
}

void HardDisk::write_command(std::uint8_t command) {
    settle();
    if (resetting()) {
        return;
    }
    if (command == COMMAND_IDENTIFY_DEVICE) {
        phase_ = Phase::DataIn;
        data_position_ = 0;
        error_ = 0;
        status_ = STATUS_READY | IDE_STATUS_DRQ;
        return;
    }
    // DEVICE RESET, PACKET and everything else this model does not implement.
    phase_ = Phase::Idle;
    error_ = IDE_ERROR_ABRT;
    status_ = STATUS_READY | IDE_STATUS_ERR;
}

std::uint16_t HardDisk::read_data() {
    settle();
    if (phase_ != Phase::DataIn) {
        return 0x0000;
    }
    const std::uint16_t word =
        static_cast<std::uint16_t>(identify_[data_position_ + 1] << 8 | identify_[data_position_]);
    data_position_ = static_cast<std::uint16_t>(data_position_ + 2);
    // The 256th read moves the position from 510 to 512, which drops DRQ; later reads return 0.
    if (data_position_ >= identify_.size()) {
        phase_ = Phase::Idle;
        status_ = STATUS_READY;
    }
    return word;
}

}  // namespace odflash::sim
