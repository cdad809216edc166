#pragma once
// Reading the flash so that what is kept is what the chip holds. A part busy with an internal
// operation, or stuck in one, answers its status on every read instead of its data: DQ6 (and
// on some parts DQ2) toggles from one read to the next. Two reads of a block in the same order
// then agree with each other whenever the block's length is even, so agreement alone proves
// nothing. Here a block counts only once
// - two reads in a row of its first address agree (the part reads as memory there), and
// - a read in ascending order and one in descending order agree: a bit that toggles with every
//   read lands in the other phase at every byte of the second, since the same byte is read an
//   odd number of reads later.
// A block whose reads differ is read again, alternating the order, up to as many times as the
// update retries a block, so a bit that flips on the bus now and then never reaches a file, and
// a chip that never reads the same twice is reported instead of guessed at.

#include <cstdint>
#include <span>

#include "flash/flash_bus.hpp"
#include "image/image_bank.hpp"
#include "platform/flash_banks.hpp"

namespace odflash {

// The block the update writes and reads back.
inline constexpr std::size_t READ_BLOCK_BYTES = BLOCK_BYTES;
// Reads after the first two disagreed: the update's six attempts a block.
inline constexpr int BLOCK_REREADS = 6;
// Reads in a row of one address that must agree before the part counts as memory there.
inline constexpr int MEMORY_CHECK_READS = 4;

enum class BlockRead : std::uint8_t {
    Stable,     // two reads in a row agreed, in opposite orders; the block holds them
    Unstable,   // no two reads in a row agreed
    NotMemory,  // one address read twice in a row gave two values: the part answers its status
    BusFailed,  // a bus cycle failed: the drive did not answer
};

class StableFlashReader {
  public:
    explicit StableFlashReader(FlashBus& flash_bus);

    // One read of the block in ascending order, by read cycles only.
    bool read_once(std::uint32_t address, std::span<std::uint8_t, READ_BLOCK_BYTES> block);
    // The same, from the last byte down to the first.
    bool read_descending(std::uint32_t address, std::span<std::uint8_t, READ_BLOCK_BYTES> block);
    // The address read MEMORY_CHECK_READS times in a row, and again up to BLOCK_REREADS times
    // while they differ; NotMemory when they never agreed.
    BlockRead check_reads_as_memory(std::uint32_t address);
    // The memory check at the block's first address, then reads until two in a row, in opposite
    // orders, agree; the block then holds them.
    BlockRead read_stable(std::uint32_t address, std::span<std::uint8_t, READ_BLOCK_BYTES> block);

    // Reads made after the first two of a block, over the whole run.
    std::uint32_t rereads = 0;

  private:
    FlashBus& flash_bus_;
};

}  // namespace odflash
