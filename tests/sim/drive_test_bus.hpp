#pragma once
// The drive under update on the secondary master, with a flash chip behind it, and the host's
// side of its download mode: the entry and leave commands and the flash bus cycles, in this
// test's own reading of the drive's protocol.

#include <array>
#include <memory>
#include <string_view>

#include "ide_test_host.hpp"
#include "platform/sim/chip_faults.hpp"
#include "platform/sim/chip_models.hpp"
#include "platform/sim/download_drive.hpp"
#include "platform/sim/flash_chip.hpp"

namespace drive_test {

using namespace ide_test;

inline constexpr std::uint8_t CMD_ENTER = 0x80;
inline constexpr std::uint8_t CMD_LEAVE = 0x81;
inline constexpr std::uint8_t LEAVE_COUNT = 0x08;
inline constexpr std::uint8_t ENTRY_BYTE = 0x5A;
inline constexpr std::uint8_t DOWNLOAD_READY = 0x70;

inline constexpr std::uint8_t CODE_OPEN = 0x15;
inline constexpr std::uint8_t CODE_DATA = 0x20;
inline constexpr std::uint8_t CODE_READ = 0x08;
inline constexpr std::uint8_t CODE_WRITE_1 = 0x42;
inline constexpr std::uint8_t CODE_WRITE_2 = 0x01;

// A 4 Mbit part of the SST39SF family, so that all 19 address lines reach distinct bytes.
inline const odflash::sim::ChipModel& half_megabyte_part() {
    static constexpr std::array<odflash::sim::ChipBlock, 1> BLOCKS{{
        {0x00000, 4 * 1024, 128, odflash::sim::BlockKind::Main, odflash::sim::BlockErase::Sector},
    }};
    static const odflash::sim::ChipModel MODEL = [] {
        odflash::sim::ChipModel model = *odflash::sim::find_chip_model("SST39SF020");
        model.name = "SST39SF040";
        model.alias = "";
        model.device_id = 0xB7;
        model.size_bytes = 512 * 1024;
        model.blocks = BLOCKS;
        return model;
    }();
    return MODEL;
}

// 36 bytes of this model's firmware identity block with the given revision.
inline std::array<std::uint8_t, 36> identity_block(std::string_view revision) {
    std::array<std::uint8_t, 36> block{0x05, 0x80, 0x00, 0x31, 0x5B, 0x00, 0x00, 0x00};
    const std::string_view texts = "KV      DVD-ROM QMX4417C";
    std::copy(texts.begin(), texts.end(), block.begin() + 8);
    for (std::size_t i = 0; i < 4; ++i) {
        block[32 + i] = i < revision.size() ? static_cast<std::uint8_t>(revision[i]) : ' ';
    }
    return block;
}

class DriveRig {
  public:
    explicit DriveRig(const odflash::sim::DriveFaults& faults = {},
                      const odflash::sim::ChipModel& model = half_megabyte_part())
        : faults_(faults), chip_(model, odflash::sim::ChipFaults{}, 1) {}

    // The drive powers up with the flash as it is now.
    odflash::sim::DownloadDrive& power_on() {
        drive_ = std::make_unique<odflash::sim::DownloadDrive>(pc.clock(), chip_, faults_);
        pc.secondary.attach(0, *drive_);
        host.select(SELECT_DEVICE_0);
        return *drive_;
    }
    odflash::sim::DownloadDrive& drive() { return *drive_; }
    odflash::sim::FlashChip& chip() { return chip_; }
    std::span<std::uint8_t> flash() { return chip_.contents(); }

    // Polls the status register (not the alternate) until it reads exactly 70h.
    bool wait_ready(std::uint64_t limit_us = 100'000) {
        const std::uint64_t end = pc.clock().now_us() + limit_us;
        while (pc.clock().now_us() < end) {
            if (host.in(STATUS) == DOWNLOAD_READY) return true;
        }
        return false;
    }

    // The two entry commands; the status after each, once the drive has settled.
    std::array<std::uint8_t, 2> enter(std::uint8_t entry_byte = ENTRY_BYTE) {
        std::array<std::uint8_t, 2> statuses{};
        host.out(SECTOR_NUMBER, entry_byte);
        host.out(COMMAND, CMD_ENTER);
        host.wait_not_busy();
        statuses[0] = host.in(STATUS);
        host.out(FEATURES, 0);
        host.out(COMMAND, CMD_ENTER);
        host.wait_not_busy();
        statuses[1] = host.in(STATUS);
        return statuses;
    }

    void leave(std::uint8_t count = LEAVE_COUNT) {
        host.out(SECTOR_COUNT, count);
        host.out(COMMAND, CMD_LEAVE);
    }

    // Opening code and address; false when 70h never came.
    bool open(std::uint32_t address) {
        host.out(FEATURES, static_cast<std::uint8_t>((address >> 17) & 3));
        host.out(SECTOR_COUNT, code(CODE_OPEN, address));
        host.out(CYLINDER_HIGH, static_cast<std::uint8_t>(address >> 8));
        host.out(CYLINDER_LOW, static_cast<std::uint8_t>(address));
        return wait_ready();
    }
    std::uint8_t read_pair(std::uint32_t address) {
        host.out(SECTOR_COUNT, code(CODE_DATA, address));
        host.out(SECTOR_COUNT, code(CODE_READ, address));
        return host.in(SECTOR_NUMBER);
    }
    std::uint8_t read(std::uint32_t address) {
        open(address);
        return read_pair(address);
    }
    void write(std::uint32_t address, std::uint8_t data) {
        open(address);
        host.out(SECTOR_NUMBER, data);
        host.out(SECTOR_COUNT, code(CODE_DATA, address));
        host.out(SECTOR_COUNT, code(CODE_WRITE_1, address));
        host.out(SECTOR_COUNT, code(CODE_WRITE_2, address));
    }
    // JEDEC byte program of the SST39SF family, then a wait for the part to finish.
    void program(std::uint32_t address, std::uint8_t data) {
        write(0x5555, 0xAA);
        write(0x2AAA, 0x55);
        write(0x5555, 0xA0);
        write(address, data);
        pc.wait_us(100);
        settle();
    }
    // The chip finishes what its busy time covers only when it is next looked at.
    void settle() { chip_.busy(pc.clock().now_us()); }

    static std::uint8_t code(std::uint8_t base, std::uint32_t address) {
        return static_cast<std::uint8_t>(base | ((address & 0x10000) != 0 ? 0x80 : 0x00));
    }

    Pc pc;
    Host host{pc, SECONDARY_BASE};

  private:
    odflash::sim::DriveFaults faults_;
    odflash::sim::FlashChip chip_;
    std::unique_ptr<odflash::sim::DownloadDrive> drive_;
};

}  // namespace drive_test
