#pragma once
// Rewrites the identified flash chip behind the drive: toggle polling, the erase of one 64 KiB
// bank, and the program and read-back of one 128-byte block. Retries, progress and messages
// belong to the caller.

#include <bitset>
#include <cstdint>
#include <span>

#include "flash/chip_identification.hpp"
#include "flash/flash_bus.hpp"
#include "platform/machine.hpp"
#include "run/flash_banks.hpp"

namespace odflash {

// What a poll waits for; each has its own data-sheet maximum in the chip's row.
enum class FlashOperation : std::uint8_t {
    Program,  // a byte program, or a page write on a page-write part
    Erase,    // the row's erase: one sector, or the chip
};

// What toggle polling answers: Ready when DQ6 has stopped toggling; Failed when DQ5 showed during
// toggling on a chip that has it, when a read failed, or when the chip still toggled past its
// time for the operation.
enum class ReadyWait : std::uint8_t { Failed = 0, Ready = 1 };
// What an erase or a program answers: Done, or Failed when a bus cycle gave up or the chip did
// not finish: an erase unit after all its attempts, a byte or a page within its time.
enum class FlashStep : std::uint8_t { Failed = 0, Done = 1 };
// What reading a block back answers: Matches when all 128 bytes equal the image; Differs at the
// first byte that does not, or at the first read whose wait gave up.
enum class BlockCheck : std::uint8_t { Differs = 0, Matches = 1 };

class FlashWriter {
  public:
    FlashWriter(Machine& machine, FlashBus& flash_bus, ChipIdentification& chip_identification);
    FlashWriter(const FlashWriter&) = delete;
    FlashWriter& operator=(const FlashWriter&) = delete;

    ReadyWait wait_flash_ready(FlashOperation operation);

    // Prepares the bank starting at bank_base for programming: nothing on a page-write chip, a
    // chip erase or the bank's sectors on a byte-program chip. An erase unit already erased in
    // this run is never erased again, so a later bank cannot take an earlier one with it.
    FlashStep erase_bank(std::uint32_t bank_base);

    // Writes the block's 128 image bytes at address (a multiple of 128) in the chip's program
    // mode and leaves their sum in block_checksum.
    FlashStep program_block(std::uint32_t address,
                            std::span<const std::uint8_t, BLOCK_BYTES> image_block);

    // Reads the block back against the image.
    BlockCheck verify_block(std::uint32_t address,
                            std::span<const std::uint8_t, BLOCK_BYTES> image_block);

    FlashBus& flash_bus() { return flash_bus_; }

    // A new update run: nothing of the flash counts as erased yet.
    void start_run();

    // Sum modulo 65536 of the image bytes the last program_block call wrote.
    std::uint16_t block_checksum = 0;

  private:
    FlashStep erase_chip();
    FlashStep erase_sectors(std::uint32_t bank_base, std::uint32_t sector_size,
                            SectorEraseCheck check);
    FlashStep program_bytes(std::uint32_t address,
                            std::span<const std::uint8_t, BLOCK_BYTES> image_block);
    FlashStep write_page(std::uint32_t address,
                         std::span<const std::uint8_t, BLOCK_BYTES> image_block);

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
