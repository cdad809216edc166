#include "flash/flash_writer.hpp"

#include "run/flash_banks.hpp"

namespace odflash {

namespace {

// Status bits of the array while the chip is busy.
constexpr std::uint8_t DQ7_ERASED = 0x80;    // an erased byte reads 1 here
constexpr std::uint8_t DQ6_TOGGLE = 0x40;    // flips on every read while busy
constexpr std::uint8_t DQ5_TIME_OUT = 0x20;  // AMD-style parts: the internal limit was exceeded

// Attempts per chip erase and per sector: the first and up to five more.
constexpr int ERASE_ATTEMPTS = 6;

// A busy part is given 1.6 times its data sheet's maximum for the operation; one still busy
// after that is hung and the wait gives up. Six attempts of a hung erase or page write then end
// within twelve times the maximum, the bus cycles of the retries included (checked per family in
// the tests), and a part that runs over the bound of one attempt still has the later ones: it
// goes on with its erase or page, ignoring the commands of a retry while it is busy.
constexpr std::uint64_t busy_budget_us(std::uint32_t data_sheet_max_us) {
    return std::uint64_t{data_sheet_max_us} * 8 / 5;
}

// Page-write chips start their internal write once the byte-load timer runs out after the last
// byte; the end shows when the last byte reads back as written, read every 2 ms. Only the
// pauses count towards the bound.
constexpr std::uint16_t PAGE_WRITE_POLL_PAUSE_MS = 2;

// Toggle polling: the first reads go back to back, since a byte program or a short erase ends
// within them; after them each read waits 10 ms. Towards the bound a pause counts its 10 ms and
// a read what a read cycle through the drive costs: for an erase about 10 us (nine register
// accesses and the drive's own handshake), since an attempt cut short on a faster bus is made
// good by the next, the erase going on inside the part; for a byte program 1 us, the fastest
// any host's register timing allows, since a retry starts the block again and each attempt must
// give the byte its whole time.
constexpr std::uint32_t READY_POLL_BURST_READS = 4096;
constexpr std::uint16_t READY_POLL_PAUSE_MS = 10;
constexpr std::uint32_t ERASE_POLL_READ_US = 10;
constexpr std::uint32_t PROGRAM_POLL_READ_US = 1;

}  // namespace

FlashWriter::FlashWriter(Machine& machine, FlashBus& flash_bus,
                         ChipIdentification& chip_identification)
    : machine_(machine), flash_bus_(flash_bus), chip_identification_(chip_identification) {}

void FlashWriter::start_run() {
    chip_erased_ = false;
    erased_granules_.reset();
}

ReadyWait FlashWriter::wait_flash_ready(FlashOperation operation) {
    const FlashChipEntry& chip = chip_identification_.chip();
    const bool dq5_time_out = chip.dq5 == Dq5Meaning::Dq5TimeOut;
    const bool program = operation == FlashOperation::Program;
    const std::uint64_t budget_us =
        busy_budget_us(program ? chip.busy_max.program_us : chip.busy_max.erase_us);
    const std::uint32_t read_us = program ? PROGRAM_POLL_READ_US : ERASE_POLL_READ_US;
    if (flash_bus_.read_flash_byte(0) == BusResult::GaveUp) {
        return ReadyWait::Failed;
    }
    std::uint8_t earlier = flash_bus_.flash_data;
    std::uint32_t reads = 1;
    std::uint64_t waited_us = 0;
    for (;;) {
        if (reads < READY_POLL_BURST_READS) {
            ++reads;
            waited_us += read_us;
        } else {
            machine_.delay_ms(READY_POLL_PAUSE_MS);
            waited_us += READY_POLL_PAUSE_MS * 1000;
        }
        if (flash_bus_.read_flash_byte(0) == BusResult::GaveUp) {
            return ReadyWait::Failed;
        }
        const std::uint8_t later = flash_bus_.flash_data;
        if (((earlier ^ later) & DQ6_TOGGLE) == 0) {
            return ReadyWait::Ready;
        }
        if ((earlier & DQ5_TIME_OUT) != 0 && dq5_time_out) {
            return ReadyWait::Failed;
        }
        if (waited_us >= budget_us) {
            return ReadyWait::Failed;
        }
        earlier = later;
    }
}

FlashStep FlashWriter::erase_bank(std::uint32_t bank_base) {
    const FlashChipEntry& chip = chip_identification_.chip();
    switch (chip.erase) {
        case EraseKind::ChipErase:
            return erase_chip();
        case EraseKind::SectorErase:
            return erase_sectors(bank_base, chip.sector_size, chip.sector_erase_check);
        case EraseKind::NoErase:
            break;
    }
    return FlashStep::Done;
}

FlashStep FlashWriter::erase_chip() {
    // The whole chip goes at once, so only the first bank of a run may erase it.
    if (chip_erased_) {
        return FlashStep::Done;
    }
    for (int attempt = 0; attempt < ERASE_ATTEMPTS; ++attempt) {
        if (flash_bus_.send_flash_command(FLASH_ERASE_SETUP) == BusResult::GaveUp ||
            flash_bus_.send_flash_command(FLASH_CHIP_ERASE) == BusResult::GaveUp) {
            return FlashStep::Failed;
        }
        if (wait_flash_ready(FlashOperation::Erase) == ReadyWait::Ready &&
            flash_bus_.read_flash_byte(0) == BusResult::Done &&
            (flash_bus_.flash_data & DQ7_ERASED) != 0) {
            chip_erased_ = true;
            return FlashStep::Done;
        }
    }
    return FlashStep::Failed;
}

FlashStep FlashWriter::erase_sectors(std::uint32_t bank_base, std::uint32_t sector_size,
                                     SectorEraseCheck check) {
    const std::uint32_t bank_end = bank_base + BANK_BYTES;
    std::uint32_t sector = bank_base;
    do {
        // A sector larger than the bank holds the previous bank too: erase it only at the first
        // bank that starts in it.
        const std::uint32_t unit_start = sector - sector % sector_size;
        if (!unit_erased(unit_start)) {
            bool erased = false;
            for (int attempt = 0; attempt < ERASE_ATTEMPTS && !erased; ++attempt) {
                if (flash_bus_.send_flash_command(FLASH_ERASE_SETUP) == BusResult::GaveUp ||
                    flash_bus_.send_sector_command(sector, FLASH_SECTOR_ERASE) ==
                        BusResult::GaveUp) {
                    return FlashStep::Failed;
                }
                erased = wait_flash_ready(FlashOperation::Erase) == ReadyWait::Ready &&
                         flash_bus_.read_flash_byte(sector) == BusResult::Done &&
                         (check == SectorEraseCheck::ReadyOnly ||
                          (flash_bus_.flash_data & DQ7_ERASED) != 0);
            }
            if (!erased) {
                return FlashStep::Failed;
            }
            mark_unit_erased(unit_start, sector_size);
        }
        sector += sector_size;
    } while (sector < bank_end);
    return FlashStep::Done;
}

bool FlashWriter::unit_erased(std::uint32_t unit_start) const {
    return erased_granules_.test((unit_start & FLASH_ADDRESS_MASK) / ERASE_GRANULE_BYTES);
}

void FlashWriter::mark_unit_erased(std::uint32_t unit_start, std::uint32_t unit_bytes) {
    for (std::uint32_t offset = 0; offset < unit_bytes; offset += ERASE_GRANULE_BYTES) {
        erased_granules_.set(((unit_start + offset) & FLASH_ADDRESS_MASK) / ERASE_GRANULE_BYTES);
    }
}

FlashStep FlashWriter::program_block(std::uint32_t address,
                                     std::span<const std::uint8_t, BLOCK_BYTES> image_block) {
    flash_bus_.begin_block(address);
    block_checksum = 0;
    if (chip_identification_.program_mode == ProgramMode::ByteProgram) {
        return program_bytes(address, image_block);
    }
    return write_page(address, image_block);
}

FlashStep FlashWriter::program_bytes(std::uint32_t address,
                                     std::span<const std::uint8_t, BLOCK_BYTES> image_block) {
    for (std::uint32_t k = 0; k < BLOCK_BYTES; ++k) {
        if (flash_bus_.send_flash_command(FLASH_PROGRAM) == BusResult::GaveUp) {
            return FlashStep::Failed;
        }
        // After the command, which leaves its own byte in the data register.
        flash_bus_.flash_data = image_block[k];
        if (flash_bus_.write_flash_byte(address + k) == BusResult::GaveUp ||
            wait_flash_ready(FlashOperation::Program) == ReadyWait::Failed) {
            return FlashStep::Failed;
        }
        block_checksum = static_cast<std::uint16_t>(block_checksum + image_block[k]);
    }
    return FlashStep::Done;
}

FlashStep FlashWriter::write_page(std::uint32_t address,
                                  std::span<const std::uint8_t, BLOCK_BYTES> image_block) {
    // One prefix for the page, then the bytes back to back within the chip's byte-load timer.
    if (flash_bus_.send_flash_command(FLASH_PROGRAM) == BusResult::GaveUp) {
        return FlashStep::Failed;
    }
    for (std::uint32_t k = 0; k < BLOCK_BYTES; ++k) {
        flash_bus_.flash_data = image_block[k];
        if (flash_bus_.write_flash_byte(address + k) == BusResult::GaveUp) {
            return FlashStep::Failed;
        }
        block_checksum = static_cast<std::uint16_t>(block_checksum + image_block[k]);
    }
    // The internal write ends when the last byte loaded reads back as written. The features
    // register still holds bits 17-18 from the last write cycle, the same for the whole block.
    const std::uint8_t last_byte = image_block[BLOCK_BYTES - 1];
    if (flash_bus_.open_read(address + BLOCK_BYTES - 1) == BusResult::GaveUp) {
        return FlashStep::Failed;
    }
    const std::uint64_t budget_us = busy_budget_us(chip_identification_.chip().busy_max.program_us);
    for (std::uint64_t paused_us = 0;; paused_us += PAGE_WRITE_POLL_PAUSE_MS * 1000) {
        if (flash_bus_.read_opened() == last_byte) {
            return FlashStep::Done;
        }
        if (paused_us >= budget_us) {
            return FlashStep::Failed;
        }
        machine_.delay_ms(PAGE_WRITE_POLL_PAUSE_MS);
    }
}

BlockCheck FlashWriter::verify_block(std::uint32_t address,
                                     std::span<const std::uint8_t, BLOCK_BYTES> image_block) {
    // A block never crosses a 64 KiB boundary: features and the bit-16 flag hold for all of it.
    flash_bus_.begin_block(address);
    for (std::uint32_t k = 0; k < BLOCK_BYTES; ++k) {
        if (flash_bus_.open_read(address + k) == BusResult::GaveUp ||
            flash_bus_.read_opened() != image_block[k]) {
            return BlockCheck::Differs;
        }
    }
    return BlockCheck::Matches;
}

}  // namespace odflash
