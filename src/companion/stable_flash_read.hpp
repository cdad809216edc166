#pragma once
// Reading the flash so that what is kept is what the chip holds: a block counts only once two
// reads of it in a row agree. A block whose reads differ is read again, up to as many times as
// the update retries a block, so a bit that flips on the bus now and then never reaches a file,
// and a chip that never reads the same twice is reported instead of guessed at.

#include <cstdint>
#include <span>
#include <string>

#include "flash/flash_bus.hpp"
#include "image/image_bank.hpp"

namespace odflash {

// The block the update writes and reads back.
inline constexpr std::size_t READ_BLOCK_BYTES = IMAGE_BLOCK_BYTES;
// Reads after the first two disagreed: the update's six attempts a block.
inline constexpr int BLOCK_REREADS = 6;

enum class BlockRead : std::uint8_t {
    Stable,     // two reads in a row agreed; the block holds them
    Unstable,   // no two reads in a row agreed
    BusFailed,  // a bus cycle failed: the drive did not answer
};

// What went wrong with the block at `address`, in words: "the drive did not answer a read of
// the flash at 01F80h", "the flash at 01F80h never read the same twice in a row in 8 reads".
std::string flash_read_failure(BlockRead read, std::uint32_t address);

class StableFlashReader {
  public:
    explicit StableFlashReader(FlashBus& flash_bus);

    // One read of the block, by read cycles only.
    bool read_once(std::uint32_t address, std::span<std::uint8_t, READ_BLOCK_BYTES> block);
    // Reads until two reads in a row agree; the block then holds them.
    BlockRead read_stable(std::uint32_t address, std::span<std::uint8_t, READ_BLOCK_BYTES> block);

    // Reads made after the first two of a block, over the whole run.
    std::uint32_t rereads = 0;

  private:
    FlashBus& flash_bus_;
};

}  // namespace odflash
