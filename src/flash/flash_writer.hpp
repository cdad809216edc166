#pragma once
// Rewrites the identified flash chip behind the drive: toggle polling, the erase of one 64 KiB
// bank, and the program and read-back of one 128-byte block. Retries, progress and messages
// belong to the caller; every operation answers 1 (done) or 0 (failed).

#include <bitset>
#include <cstdint>
#include <span>

#include "flash/chip_identification.hpp"
#include "flash/flash_bus.hpp"
#include "platform/machine.hpp"

namespace odflash {

// The unit of program and verify, and the span of one bank of the image.
inline constexpr std::uint32_t FLASH_BLOCK_BYTES = 0x80;
inline constexpr std::uint32_t FLASH_BANK_BYTES = 0x10000;

// Attempts per chip erase and per sector: the first and up to five more.
inline constexpr int ERASE_ATTEMPTS = 6;

// Page-write chips start their internal write once the byte-load timer runs out after the last
// byte; the end shows when the last byte reads back as written. A page write takes 10 ms at
// most on every page-write part, so 2000 reads 2 ms apart leave it ample time.
inline constexpr int PAGE_WRITE_POLL_READS = 2000;
inline constexpr std::uint16_t PAGE_WRITE_POLL_PAUSE_MS = 2;

// Toggle polling. A byte program ends within 300 us on every part and most sector erases within
// 25 ms, so the first reads go back to back and find them at once; a poll still toggling after
// them is a long erase, which takes up to seconds, and from then on each read waits 10 ms. The
// slowest erase in the parts' data sheets is the HY29F002T's chip erase, 56 s at most; a chip that
// still toggles after ten minutes of pauses (whatever the bus speed) is hung, and the wait gives
// up instead of hanging the PC.
inline constexpr std::uint32_t READY_POLL_BURST_READS = 4096;
inline constexpr std::uint16_t READY_POLL_PAUSE_MS = 10;
inline constexpr std::uint32_t READY_POLL_LIMIT_MS = 10 * 60 * 1000;
inline constexpr std::uint32_t SLOWEST_DATA_SHEET_ERASE_MS = 56 * 1000;
static_assert(READY_POLL_LIMIT_MS >= 10 * SLOWEST_DATA_SHEET_ERASE_MS);

class FlashWriter {
  public:
    FlashWriter(Machine& machine, FlashBus& flash_bus, ChipIdentification& chip_identification);
    FlashWriter(const FlashWriter&) = delete;
    FlashWriter& operator=(const FlashWriter&) = delete;

    // 1 when DQ6 has stopped toggling; 0 when DQ5 showed during toggling on a chip that has it,
    // when a read failed, or when the chip toggled past READY_POLL_LIMIT_MS.
    std::uint8_t wait_flash_ready();

    // Prepares the bank starting at bank_base for programming: nothing on a page-write chip, a
    // chip erase or the bank's sectors on a byte-program chip. An erase unit already erased in
    // this run is never erased again, so a later bank cannot take an earlier one with it.
    std::uint8_t erase_bank(std::uint32_t bank_base);

    // Writes the block's 128 image bytes at address (a multiple of 128) in the chip's program
    // mode and leaves their sum in block_checksum.
    std::uint8_t program_block(std::uint32_t address,
                               std::span<const std::uint8_t, FLASH_BLOCK_BYTES> image_block);

    // Reads the block back; 1 when all 128 bytes equal the image, 0 at the first difference.
    std::uint8_t verify_block(std::uint32_t address,
                              std::span<const std::uint8_t, FLASH_BLOCK_BYTES> image_block);

    // A new update run: nothing of the flash counts as erased yet.
    void start_run();

    // Sum modulo 65536 of the image bytes the last program_block call wrote.
    std::uint16_t block_checksum = 0;

  private:
    std::uint8_t erase_chip();
    std::uint8_t erase_sectors(std::uint32_t bank_base, std::uint32_t sector_size,
                               SectorEraseCheck check);
    std::uint8_t program_bytes(std::uint32_t address,
                               std::span<const std::uint8_t, FLASH_BLOCK_BYTES> image_block);
    std::uint8_t write_page(std::uint32_t address,
                            std::span<const std::uint8_t, FLASH_BLOCK_BYTES> image_block);

    // Erase units are tracked in granules of the smallest sector (512 bytes) over the 512 KiB
    // the bus can address.
    static constexpr std::uint32_t ERASE_GRANULE_BYTES = 0x200;
    bool unit_erased(std::uint32_t unit_start) const;
    void mark_unit_erased(std::uint32_t unit_start, std::uint32_t unit_bytes);

    Machine& machine_;
    FlashBus& flash_bus_;
    ChipIdentification& chip_identification_;
    bool chip_erased_ = false;
    std::bitset<(FLASH_ADDRESS_MASK + 1) / ERASE_GRANULE_BYTES> erased_granules_{};
};

}  // namespace odflash
