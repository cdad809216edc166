#include "companion/stable_flash_read.hpp"

#include <algorithm>
#include <array>

namespace odflash {

StableFlashReader::StableFlashReader(FlashBus& flash_bus) : flash_bus_(flash_bus) {}

bool StableFlashReader::read_once(std::uint32_t address,
                                  std::span<std::uint8_t, READ_BLOCK_BYTES> block) {
    return flash_bus_.read_range(address, block) == block.size();
}

bool StableFlashReader::read_descending(std::uint32_t address,
                                        std::span<std::uint8_t, READ_BLOCK_BYTES> block) {
    // A block's addresses share bits 16 to 18: one features write serves them all.
    flash_bus_.begin_block(address);
    for (std::size_t k = block.size(); k-- > 0;) {
        if (flash_bus_.open_read(address + static_cast<std::uint32_t>(k)) == 0) {
            return false;
        }
        block[k] = flash_bus_.read_opened();
    }
    return true;
}

BlockRead StableFlashReader::check_reads_as_memory(std::uint32_t address) {
    // A bit the bus flips now and then spoils one check; a part that answers its status spoils
    // every one.
    for (int check = 0; check <= BLOCK_REREADS; ++check) {
        flash_bus_.begin_block(address);
        if (flash_bus_.open_read(address) == 0) {
            return BlockRead::BusFailed;
        }
        // Reading again without a new opening reads the same address again.
        const std::uint8_t first = flash_bus_.read_opened();
        bool agreed = true;
        for (int read = 1; read < MEMORY_CHECK_READS && agreed; ++read) {
            agreed = flash_bus_.read_opened() == first;
        }
        if (agreed) {
            return BlockRead::Stable;
        }
    }
    return BlockRead::NotMemory;
}

BlockRead StableFlashReader::read_stable(std::uint32_t address,
                                         std::span<std::uint8_t, READ_BLOCK_BYTES> block) {
    if (const BlockRead memory = check_reads_as_memory(address); memory != BlockRead::Stable) {
        return memory;
    }
    if (!read_once(address, block)) {
        return BlockRead::BusFailed;
    }
    std::array<std::uint8_t, READ_BLOCK_BYTES> again{};
    bool descending = true;
    for (int read = 0; read <= BLOCK_REREADS; ++read) {
        if (read > 0) {
            ++rereads;
        }
        if (!(descending ? read_descending(address, again) : read_once(address, again))) {
            return BlockRead::BusFailed;
        }
        if (std::equal(again.begin(), again.end(), block.begin())) {
            return BlockRead::Stable;
        }
        std::copy(again.begin(), again.end(), block.begin());
        descending = !descending;
    }
    return BlockRead::Unstable;
}

}  // namespace odflash
