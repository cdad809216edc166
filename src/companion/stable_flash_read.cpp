#include "companion/stable_flash_read.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace odflash {

std::string flash_read_failure(BlockRead read, std::uint32_t address) {
    char where[16];
    std::snprintf(where, sizeof where, "%05Xh", static_cast<unsigned>(address));
    if (read == BlockRead::BusFailed) {
        return "the drive did not answer a read of the flash at " + std::string(where);
    }
    return "the flash block at " + std::string(where) + " never read the same twice in a row in " +
           std::to_string(BLOCK_REREADS + 2) + " reads";
}

StableFlashReader::StableFlashReader(FlashBus& flash_bus) : flash_bus_(flash_bus) {}

bool StableFlashReader::read_once(std::uint32_t address,
                                  std::span<std::uint8_t, READ_BLOCK_BYTES> block) {
    return flash_bus_.read_range(address, block) == block.size();
}

BlockRead StableFlashReader::read_stable(std::uint32_t address,
                                         std::span<std::uint8_t, READ_BLOCK_BYTES> block) {
    if (!read_once(address, block)) {
        return BlockRead::BusFailed;
    }
    std::array<std::uint8_t, READ_BLOCK_BYTES> again{};
    for (int read = 0; read <= BLOCK_REREADS; ++read) {
        if (read > 0) {
            ++rereads;
        }
        if (!read_once(address, again)) {
            return BlockRead::BusFailed;
        }
        if (std::equal(again.begin(), again.end(), block.begin())) {
            return BlockRead::Stable;
        }
        std::copy(again.begin(), again.end(), block.begin());
    }
    return BlockRead::Unstable;
}

}  // namespace odflash
