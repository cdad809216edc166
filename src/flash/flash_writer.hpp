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

// Attempts per chip erase and per sector: the first and up to five more.
inline constexpr int ERASE_ATTEMPTS = 6;

// What a poll waits for; each has its own data-sheet maximum in the chip's row.
enum class FlashOperation : std::uint8_t {
    Program,  // a byte program, or a page write on a page-write part
    Erase,    // the row's erase: one sector, or the chip
};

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
inline constexpr std::uint16_t PAGE_WRITE_POLL_PAUSE_MS = 2;

// Toggle polling: the first reads go back to back, since a byte program or a short erase ends
// within them; after them each read waits 10 ms. Towards the bound a pause counts its 10 ms and
// a read what a read cycle through the drive costs: for an erase about 10 us (nine register
// accesses and the drive's own handshake), since an attempt cut short on a faster bus is made
// good by the next, the erase going on inside the part; for a byte program 1 us, the fastest
// any host's register timing allows, since a retry starts the block again and each attempt must
// give the byte its whole time.
inline constexpr std::uint32_t READY_POLL_BURST_READS = 4096;
inline constexpr std::uint16_t READY_POLL_PAUSE_MS = 10;
inline constexpr std::uint32_t ERASE_POLL_READ_US = 10;
inline constexpr std::uint32_t PROGRAM_POLL_READ_US = 1;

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
