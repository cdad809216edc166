#pragma once
// What a run wrote, block by block, so that the flash can be read back once more after the last
// bank. Each block is checked right after it is written; a part that holds less than its row
// says (an unknown or misidentified part) folds the upper banks onto the lower ones, and every
// block still reads back right at its own turn. Only a second read of everything, after the
// last bank, shows the earlier banks overwritten. Each block is kept as a 64-bit digest of its
// 128 bytes, so the image is not held twice.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "flash/flash_bus.hpp"
#include "flash/flash_writer.hpp"
#include "run/flash_banks.hpp"

namespace odflash {

// Blocks of 128 bytes in the 512 KiB the bus can address.
inline constexpr std::uint32_t WRITTEN_BLOCKS_MAX = (FLASH_ADDRESS_MASK + 1) / BLOCK_BYTES;
// Reads of a block that does not match before it counts as a difference: the update's six
// attempts, so that a bit the bus flips now and then is not taken for one.
inline constexpr int READ_BACK_ATTEMPTS = 6;

class WrittenBlocks {
  public:
    // A new run writes its first block at first_address; nothing is kept yet.
    void start(std::uint32_t first_address);
    // The next block in address order, as it was written and verified.
    void add(std::span<const std::uint8_t, BLOCK_BYTES> bytes);

    std::uint32_t block_count() const { return count_; }
    std::uint32_t address_of(std::uint32_t index) const {
        return first_address_ + index * BLOCK_BYTES;
    }

    // Reads block `index` back by read cycles only; true when it holds what was written. A
    // failed cycle counts as a read that did not match.
    bool reads_back(FlashBus& flash_bus, std::uint32_t index) const;

  private:
    static std::uint64_t digest(std::span<const std::uint8_t> bytes);

    std::uint32_t first_address_ = 0;
    std::uint32_t count_ = 0;
    std::array<std::uint64_t, WRITTEN_BLOCKS_MAX> digests_{};
};

}  // namespace odflash
