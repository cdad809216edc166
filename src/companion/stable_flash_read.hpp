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
// A block whose first two reads differ is read again, alternating the order, up to six times
// more in each, and then counts only once three reads agree, of both orders: a bit the bus flips
// now and then is flipped again in the very next read of it at times, in three reads hardly ever.
// So no flipped bit reaches a file, and a chip that never reads the same is reported instead of
// guessed at.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "flash/flash_bus.hpp"
#include "image/image_bank.hpp"
#include "run/flash_banks.hpp"

namespace odflash {

// The block the update writes and reads back.
inline constexpr std::size_t READ_BLOCK_BYTES = BLOCK_BYTES;
enum class BlockRead : std::uint8_t {
    Stable,     // the first two reads agreed, or three reads once they differed, of both orders
    Unstable,   // no read agreed with enough others
    NotMemory,  // one address read twice in a row gave two values: the part answers its status
    BusFailed,  // a bus cycle failed: the drive did not answer
};

// What went wrong with the block at `address`, in words: "the drive did not answer a read of
// the flash at 01F80h", "the flash at 01F80h never read the same twice in a row in 8 reads".
std::string flash_read_failure(BlockRead read, std::uint32_t address);
// The same, short, after the read error on the screen: empty for a bus that did not answer.
std::string_view flash_read_detail(BlockRead read);

class StableFlashReader {
  public:
    explicit StableFlashReader(FlashBus& flash_bus);

    // One read of the block in ascending order, by read cycles only.
    bool read_once(std::uint32_t address, std::span<std::uint8_t, READ_BLOCK_BYTES> block);
    // The same, from the last byte down to the first.
    bool read_descending(std::uint32_t address, std::span<std::uint8_t, READ_BLOCK_BYTES> block);
    // The address read MEMORY_CHECK_READS times in a row, and so again up to MEMORY_CHECKS
    // times while they differ; NotMemory when they never agreed.
    BlockRead check_reads_as_memory(std::uint32_t address);
    // The memory check at the block's first address, then reads until the first two agree, or
    // three of both orders once they differed; the block then holds what they read.
    BlockRead read_stable(std::uint32_t address, std::span<std::uint8_t, READ_BLOCK_BYTES> block);

    // Reads made after the first two of a block, over the whole run.
    std::uint32_t rereads() const { return rereads_; }

  private:
    FlashBus& flash_bus_;
    std::uint32_t rereads_ = 0;
};

}  // namespace odflash
