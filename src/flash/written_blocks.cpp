#include "flash/written_blocks.hpp"

#include "run/flash_banks.hpp"

namespace odflash {

void WrittenBlocks::start(std::uint32_t first_address) {
    first_address_ = first_address;
    count_ = 0;
}

void WrittenBlocks::add(std::span<const std::uint8_t, BLOCK_BYTES> bytes) {
    if (count_ < digests_.size()) {
        digests_[count_++] = digest(bytes);
    }
}

bool WrittenBlocks::reads_back(FlashBus& flash_bus, std::uint32_t index) const {
    std::array<std::uint8_t, BLOCK_BYTES> block{};
    for (int attempt = 0; attempt < READ_BACK_ATTEMPTS; ++attempt) {
        if (flash_bus.read_range(address_of(index), block) == block.size() &&
            digest(block) == digests_[index]) {
            return true;
        }
    }
    return false;
}

// FNV-1a over the block: two different blocks share a digest only by chance, at odds near one
// in 2^64.
std::uint64_t WrittenBlocks::digest(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const std::uint8_t byte : bytes) {
        hash = (hash ^ byte) * 0x100000001B3ULL;
    }
    return hash;
}

}  // namespace odflash
