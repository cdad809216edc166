#include "platform/sim/download_drive.hpp"

#include <algorithm>
#include <utility>

namespace odflash::sim {
namespace {

constexpr std::uint8_t COMMAND_ENTER_DOWNLOAD = 0x80;
constexpr std::uint8_t COMMAND_LEAVE_DOWNLOAD = 0x81;
constexpr std::uint8_t LEAVE_SECTOR_COUNT = 0x08;

// Flash bus codes in sector count, without the bit-16 flag.
constexpr std::uint8_t CODE_OPEN = 0x15;
constexpr std::uint8_t CODE_DATA = 0x20;
constexpr std::uint8_t CODE_READ = 0x08;
constexpr std::uint8_t CODE_WRITE_1 = 0x42;
constexpr std::uint8_t CODE_WRITE_2 = 0x01;
constexpr std::uint8_t CODE_BIT16_FLAG = 0x80;

// In download mode the firmware shows DRDY, DF and DSC when it is ready for the next cycle, and
// DRDY with DSC while it is still busy with the last one.
constexpr std::uint8_t STATUS_DOWNLOAD_READY = 0x70;
constexpr std::uint8_t STATUS_DOWNLOAD_WORKING = 0x50;

PacketTiming drive_timing(const DriveFaults& faults) {
    PacketTiming timing;
    timing.reset_busy_us = faults.reset_busy_us;
    return timing;
}

}  // namespace

DownloadDrive::DownloadDrive(const VirtualClock& clock, FlashChip& flash, const DriveFaults& faults)
    : PacketDevice(clock, drive_timing(faults), ByteCountRule::OwnBlockSize,
                   faults.unit_attention_after_reset),
      flash_(flash),
      faults_(faults) {
    start_drive();
}

void DownloadDrive::power_up() {
    flash_.power_up(now_us());
    start_drive();
}

void DownloadDrive::start_drive() {
    mode_ = faults_.download_mode_at_power_up ? Mode::Download : Mode::Normal;
    step_ = CycleStep::Closed;
    ready_at_us_ = 0;
    vendor_busy_until_us_ = 0;
    flash_cycles_ = 0;
    flash_written_ = false;
    set_present(true);
    read_identity();
    run_boot_loop(faults_.firmware_damaged);
    PacketDevice::power_up();
}

void DownloadDrive::run_boot_loop(bool run) {
    boot_loop_ = run;
    set_hears_while_busy(run);
}

void DownloadDrive::read_identity() {
    // The firmware keeps its INQUIRY answer as one block in its own code; the boot code, which
    // runs when no firmware is found, has its own fixed answer.
    const std::span<const std::uint8_t> contents = std::as_const(flash_).contents();
    const auto found =
        std::search(contents.begin(), contents.end(), IDENTITY_BLOCK_SIGNATURE.begin(),
                    IDENTITY_BLOCK_SIGNATURE.end());
    if (found != contents.end() && contents.end() - found >= std::ptrdiff_t{INQUIRY_LENGTH}) {
        std::copy_n(found, INQUIRY_LENGTH, identity_.begin());
        identity_address_ = found - contents.begin();
        return;
    }
    identity_ = make_inquiry_data(BOOT_VENDOR, BOOT_PRODUCT, BOOT_REVISION);
    std::copy(IDENTITY_BLOCK_SIGNATURE.begin(), IDENTITY_BLOCK_SIGNATURE.end(), identity_.begin());
    identity_address_ = -1;
}

std::uint8_t DownloadDrive::ready_status() const {
    return mode_ == Mode::Normal ? PacketDevice::ready_status() : STATUS_DOWNLOAD_READY;
}

std::uint8_t DownloadDrive::reset_status() const {
    // Download mode survives a reset of the interface; only 81h or a power cycle ends it.
    return mode_ == Mode::Download ? STATUS_DOWNLOAD_READY : 0x00;
}

void DownloadDrive::after_reset() {
    if (mode_ == Mode::Armed) {
        mode_ = Mode::Normal;
    }
    step_ = CycleStep::Closed;
}

// Hot, as the rest of the per-access path (see SimMachine::port_in8).
[[gnu::hot]] std::uint8_t DownloadDrive::status() {
    const std::uint64_t now = now_us();
    if (now < vendor_busy_until_us_) {
        return IDE_STATUS_BSY;
    }
    if (boot_loop_holds_bus()) [[unlikely]] {
        PacketDevice::status();  // a reset still ends when its time is over
        return IDE_STATUS_BSY;
    }
    // In download mode no packet command runs: the host's polls between bus cycles take the
    // idle path, which makes no call.
    if (command_running()) [[unlikely]] {
        return status_during_command(now);
    }
    return shown_status(PacketDevice::status(), now);
}

std::uint8_t DownloadDrive::status_during_command(std::uint64_t now) {
    return shown_status(PacketDevice::status(), now);
}

std::uint8_t DownloadDrive::shown_status(std::uint8_t value, std::uint64_t now) const {
    if (value == STATUS_DOWNLOAD_READY && mode_ == Mode::Download && now < ready_at_us_) {
        return STATUS_DOWNLOAD_WORKING;
    }
    return value;
}

void DownloadDrive::write_command(std::uint8_t command) {
    if (command == IDE_COMMAND_DEVICE_RESET) {
        vendor_busy_until_us_ = 0;
    } else if (now_us() < vendor_busy_until_us_) {
        return;
    } else if (boot_loop_holds_bus() && command != COMMAND_ENTER_DOWNLOAD) {
        return;  // the boot loop polls for the entry command alone
    }
    if (mode_ == Mode::Armed && command != COMMAND_ENTER_DOWNLOAD &&
        command != COMMAND_LEAVE_DOWNLOAD) {
        mode_ = Mode::Normal;  // anything else between the two entry commands disarms
    }
    if (mode_ == Mode::Download) {
        step_ = CycleStep::Closed;
    }
    PacketDevice::write_command(command);
}

bool DownloadDrive::vendor_command(std::uint8_t command) {
    switch (command) {
        case COMMAND_ENTER_DOWNLOAD:
            vendor_busy_until_us_ = now_us() + faults_.bus_latency_us;
            if (faults_.never_confirms_download && mode_ != Mode::Download) {
                complete_command();
                return true;
            }
            switch (mode_) {
                case Mode::Normal:
                    if (faults_.ignores_entry_byte || sector_number_ == faults_.entry_byte) {
                        mode_ = Mode::Armed;
                        complete_command();
                    } else {
                        abort_command();
                    }
                    return true;
                case Mode::Armed:
                    if (features_ == 0) {
                        mode_ = Mode::Download;
                        step_ = CycleStep::Closed;
                        ready_at_us_ = 0;
                        complete_command();
                    } else {
                        mode_ = Mode::Normal;
                        abort_command();
                    }
                    return true;
                case Mode::Download:
                    complete_command();
                    return true;
            }
            return true;
        case COMMAND_LEAVE_DOWNLOAD:
            if (mode_ == Mode::Normal) {
                return false;  // not a command of the ATAPI firmware
            }
            if (sector_count_ != LEAVE_SECTOR_COUNT || faults_.refuses_leave) {
                return true;  // the download loop takes no notice
            }
            // The drive goes back to its ATAPI firmware, which starts like after a reset. The
            // boot loop starts the firmware the host has just written, and otherwise waits for
            // the next entry.
            mode_ = Mode::Normal;
            if (boot_loop_ && flash_written_) {
                run_boot_loop(false);
                read_identity();
            }
            start_reset();
            return true;
        default:
            return false;
    }
}

[[gnu::hot]] void DownloadDrive::write_register(IdeRegister reg, std::uint8_t value) {
    if (boot_loop_ && !boot_loop_holds_bus() && now_us() < vendor_busy_until_us_) [[unlikely]] {
        return;  // busy with a command of the download mode: the channel no longer gates this
    }
    if (latch_register(reg, value) && selected()) {
        DownloadDrive::register_written(reg, value);
    }
}

void DownloadDrive::register_written(IdeRegister reg, std::uint8_t value) {
    if (mode_ == Mode::Download && reg == IdeRegister::SectorCount && !command_running()) {
        take_cycle_code(value);
    }
}

[[gnu::hot]] void DownloadDrive::take_cycle_code(std::uint8_t code) {
    const std::uint8_t flag = code & CODE_BIT16_FLAG;
    const std::uint8_t base = code & static_cast<std::uint8_t>(~CODE_BIT16_FLAG);
    if (base == CODE_OPEN) {
        if (flash_cycles_ >= faults_.vanish_after_cycles) {
            set_present(false);  // the drive is gone before it confirms another cycle
            return;
        }
        step_ = CycleStep::Open;
        cycle_flag_ = flag;
        address_taken_ = false;
        ready_at_us_ = now_us() + faults_.bus_latency_us;
        return;
    }
    if (step_ == CycleStep::Closed || flag != cycle_flag_) {
        step_ = CycleStep::Closed;  // not a code of this cycle: wait for the next opening
        return;
    }
    switch (step_) {
        case CycleStep::Open:
            if (base != CODE_DATA) {
                step_ = CycleStep::Closed;
                return;
            }
            if (!address_taken_) {
                // The host places the address after the opening code and before it waits for
                // 70h, so the firmware samples the registers when the data codes begin.
                address_ = static_cast<std::uint32_t>((features_ & 0x03) << 17) |
                           (cycle_flag_ != 0 ? 0x10000U : 0U) |
                           static_cast<std::uint32_t>(cylinder_high_ << 8) | cylinder_low_;
                address_taken_ = true;
            }
            step_ = CycleStep::Code20;
            return;
        case CycleStep::Code20:
            if (base == CODE_READ) {
                sector_number_ = flash_.read(address_, now_us());
                step_ = CycleStep::Open;
                count_cycle();
            } else if (base == CODE_WRITE_1) {
                step_ = CycleStep::Code42;
            } else {
                step_ = CycleStep::Closed;
            }
            return;
        case CycleStep::Code42:
            if (base == CODE_WRITE_2) {
                flash_.write(address_, sector_number_, now_us());
                flash_written_ = true;
                if (keep_flash_writes_) flash_writes_.push_back({address_, sector_number_});
                step_ = CycleStep::Open;
                count_cycle();
            } else {
                step_ = CycleStep::Closed;
            }
            return;
        case CycleStep::Closed:
            return;
    }
}

void DownloadDrive::count_cycle() {
    ++flash_cycles_;
    ready_at_us_ = now_us() + faults_.bus_latency_us;
}

}  // namespace odflash::sim
