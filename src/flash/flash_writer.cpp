#include "flash/flash_writer.hpp"

#include <array>

#include "flash/bank_erase.hpp"

namespace odflash {

namespace {

// Status bits of the array while the chip is busy.
constexpr std::uint8_t DQ7_ERASED = 0x80;    // an erased byte reads 1 here
constexpr std::uint8_t DQ6_TOGGLE = 0x40;    // flips on every read while busy
constexpr std::uint8_t DQ5_TIME_OUT = 0x20;  // AMD-style parts: the internal limit was exceeded

// Parts whose DQ5 is no time-out signal: polling on them goes on until DQ6 stops.
constexpr std::array<std::uint16_t, 3> DQ5_EXEMPT_CHIP_IDS{0x0140, 0x0240, 0x0BDA};
// The SST39SF010's row: a sector counts as erased once the chip is ready, without the bit-7 test.
constexpr std::uint8_t UNTESTED_SECTOR_ERASE_CHIP_INDEX = 6;

constexpr std::uint8_t features_of(std::uint32_t address) {
    return (address >> 17) & 3;
}
constexpr std::uint8_t bit16_flag_of(std::uint32_t address) {
    return (address & 0x10000) != 0 ? BIT16_FLAG : 0;
}

template <std::size_t N>
constexpr bool contains(const std::array<std::uint16_t, N>& ids, std::uint16_t id) {
    for (std::uint16_t entry : ids) {
        if (entry == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

FlashWriter::FlashWriter(Machine& machine, TaskFile& task_file, FlashBus& flash_bus,
                         ChipIdentification& chip_identification)
    : machine_(machine),
      task_file_(task_file),
      flash_bus_(flash_bus),
      chip_identification_(chip_identification) {}

void FlashWriter::start_run() {
    chip_erased_ = false;
    erased_granules_.reset();
}

std::uint8_t FlashWriter::wait_flash_ready() {
    const bool dq5_exempt = contains(DQ5_EXEMPT_CHIP_IDS, chip_identification_.chip().chip_id);
    if (flash_bus_.read_flash_byte(0) == 0) {
        return 0;
    }
    std::uint8_t earlier = flash_bus_.flash_data;
    std::uint32_t reads = 1;
    std::uint32_t paused_ms = 0;
    for (;;) {
        if (reads < READY_POLL_BURST_READS) {
            ++reads;
        } else {
            if (paused_ms >= READY_POLL_LIMIT_MS) {
                return 0;
            }
            machine_.delay_ms(READY_POLL_PAUSE_MS);
            paused_ms += READY_POLL_PAUSE_MS;
        }
        if (flash_bus_.read_flash_byte(0) == 0) {
            return 0;
        }
        const std::uint8_t later = flash_bus_.flash_data;
        if (((earlier ^ later) & DQ6_TOGGLE) == 0) {
            return 1;
        }
        if ((earlier & DQ5_TIME_OUT) != 0 && !dq5_exempt) {
            return 0;
        }
        earlier = later;
    }
}

std::uint8_t FlashWriter::erase_bank(std::uint32_t bank_base) {
    const FlashChipEntry& chip = chip_identification_.chip();
    switch (bank_erase_of(chip)) {
        case BankErase::None:
            return 1;
        case BankErase::WholeChip:
            return erase_chip();
        case BankErase::Sectors:
            break;
    }
    return erase_sectors(bank_base, chip.sector_size);
}

std::uint8_t FlashWriter::erase_chip() {
    // The whole chip goes at once, so only the first bank of a run may erase it.
    if (chip_erased_) {
        return 1;
    }
    for (int attempt = 0; attempt < ERASE_ATTEMPTS; ++attempt) {
        if (flash_bus_.send_flash_command(FLASH_ERASE_SETUP) == 0 ||
            flash_bus_.send_flash_command(FLASH_CHIP_ERASE) == 0) {
            return 0;
        }
        if (wait_flash_ready() != 0 && flash_bus_.read_flash_byte(0) != 0 &&
            (flash_bus_.flash_data & DQ7_ERASED) != 0) {
            chip_erased_ = true;
            return 1;
        }
    }
    return 0;
}

std::uint8_t FlashWriter::erase_sectors(std::uint32_t bank_base, std::uint32_t sector_size) {
    const std::uint32_t bank_end = bank_base + FLASH_BANK_BYTES;
    std::uint32_t sector = bank_base;
    do {
        // A sector larger than the bank holds the previous bank too: erase it only at the first
        // bank that starts in it.
        const std::uint32_t unit_start = sector - sector % sector_size;
        if (!unit_erased(unit_start)) {
            bool erased = false;
            for (int attempt = 0; attempt < ERASE_ATTEMPTS && !erased; ++attempt) {
                if (flash_bus_.send_flash_command(FLASH_ERASE_SETUP) == 0 ||
                    flash_bus_.send_sector_command(sector, FLASH_SECTOR_ERASE) == 0) {
                    return 0;
                }
                erased = wait_flash_ready() != 0 && flash_bus_.read_flash_byte(sector) != 0 &&
                         (chip_identification_.chip_index == UNTESTED_SECTOR_ERASE_CHIP_INDEX ||
                          (flash_bus_.flash_data & DQ7_ERASED) != 0);
            }
            if (!erased) {
                return 0;
            }
            mark_unit_erased(unit_start, sector_size);
        }
        sector += sector_size;
    } while (sector < bank_end);
    return 1;
}

bool FlashWriter::unit_erased(std::uint32_t unit_start) const {
    return erased_granules_.test((unit_start & FLASH_ADDRESS_MASK) / ERASE_GRANULE_BYTES);
}

void FlashWriter::mark_unit_erased(std::uint32_t unit_start, std::uint32_t unit_bytes) {
    for (std::uint32_t offset = 0; offset < unit_bytes; offset += ERASE_GRANULE_BYTES) {
        erased_granules_.set(((unit_start + offset) & FLASH_ADDRESS_MASK) / ERASE_GRANULE_BYTES);
    }
}

std::uint8_t FlashWriter::program_block(
    std::uint32_t address, std::span<const std::uint8_t, FLASH_BLOCK_BYTES> image_block) {
    task_file_.write_register(TaskFileRegister::Features, features_of(address));
    block_checksum = 0;
    if (chip_identification_.program_mode == BYTE_PROGRAM) {
        return program_bytes(address, image_block);
    }
    return write_page(address, image_block);
}

std::uint8_t FlashWriter::program_bytes(
    std::uint32_t address, std::span<const std::uint8_t, FLASH_BLOCK_BYTES> image_block) {
    for (std::uint32_t k = 0; k < FLASH_BLOCK_BYTES; ++k) {
        if (flash_bus_.send_flash_command(FLASH_PROGRAM) == 0) {
            return 0;
        }
        // After the command, which leaves its own byte in the data register.
        flash_bus_.flash_data = image_block[k];
        if (flash_bus_.write_flash_byte(address + k) == 0 || wait_flash_ready() == 0) {
            return 0;
        }
        block_checksum = static_cast<std::uint16_t>(block_checksum + image_block[k]);
    }
    return 1;
}

std::uint8_t FlashWriter::write_page(std::uint32_t address,
                                     std::span<const std::uint8_t, FLASH_BLOCK_BYTES> image_block) {
    // One prefix for the page, then the bytes back to back within the chip's byte-load timer.
    if (flash_bus_.send_flash_command(FLASH_PROGRAM) == 0) {
        return 0;
    }
    for (std::uint32_t k = 0; k < FLASH_BLOCK_BYTES; ++k) {
        flash_bus_.flash_data = image_block[k];
        if (flash_bus_.write_flash_byte(address + k) == 0) {
            return 0;
        }
        block_checksum = static_cast<std::uint16_t>(block_checksum + image_block[k]);
    }
    // The internal write ends when the last byte loaded reads back as written. The features
    // register still holds bits 17-18 from the last write cycle, the same for the whole block.
    const std::uint8_t flag = bit16_flag_of(address);
    const std::uint8_t last_byte = image_block[FLASH_BLOCK_BYTES - 1];
    if (!open_read_cycle(address + FLASH_BLOCK_BYTES - 1, flag)) {
        return 0;
    }
    for (int poll = 0; poll < PAGE_WRITE_POLL_READS; ++poll) {
        if (read_opened_byte(flag) == last_byte) {
            return 1;
        }
        machine_.delay_ms(PAGE_WRITE_POLL_PAUSE_MS);
    }
    return 0;
}

std::uint8_t FlashWriter::verify_block(
    std::uint32_t address, std::span<const std::uint8_t, FLASH_BLOCK_BYTES> image_block) {
    // A block never crosses a 64 KiB boundary: features and the bit-16 flag hold for all of it.
    task_file_.write_register(TaskFileRegister::Features, features_of(address));
    const std::uint8_t flag = bit16_flag_of(address);
    for (std::uint32_t k = 0; k < FLASH_BLOCK_BYTES; ++k) {
        if (!open_read_cycle(address + k, flag) || read_opened_byte(flag) != image_block[k]) {
            return 0;
        }
    }
    return 1;
}

bool FlashWriter::open_read_cycle(std::uint32_t address, std::uint8_t bit16_flag) {
    task_file_.write_register(TaskFileRegister::SectorCount, CYCLE_OPEN | bit16_flag);
    task_file_.write_register(TaskFileRegister::CylinderHigh,
                              static_cast<std::uint8_t>(address >> 8));
    task_file_.write_register(TaskFileRegister::CylinderLow, static_cast<std::uint8_t>(address));
    return task_file_.wait_status(DOWNLOAD_MODE_STATUS) != 0;
}

std::uint8_t FlashWriter::read_opened_byte(std::uint8_t bit16_flag) {
    task_file_.write_register(TaskFileRegister::SectorCount, CYCLE_READ_STROBE | bit16_flag);
    task_file_.write_register(TaskFileRegister::SectorCount, CYCLE_READ_LATCH | bit16_flag);
    return task_file_.read_register(TaskFileRegister::SectorNumber);
}

}  // namespace odflash
