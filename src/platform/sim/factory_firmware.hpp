#pragma once
// The flash content of a new drive: the part's real size, a generated firmware in the first
// bank with the drive's INQUIRY identity block, and the drive's boot code in the part's boot
// block. Everything else is erased.

#include <cstdint>
#include <string_view>
#include <vector>

namespace odflash::sim {

struct ChipModel;

struct FlashRange {
    std::uint32_t start;
    std::uint32_t size;
    constexpr std::uint32_t end() const { return start + size; }
};

// Where the generated firmware puts its 36-byte identity block.
inline constexpr std::uint32_t FACTORY_IDENTITY_OFFSET = 0x6000;
inline constexpr std::uint32_t FACTORY_IDENTITY_SIZE = 36;

// The block holding the drive's boot code: the part's boot block (the top one where it has
// two), or the top 16 KiB where it has none.
FlashRange boot_block_range(const ChipModel& model);

// The boot code bytes the drive carries from the factory, as stored in boot_block_range.
std::vector<std::uint8_t> make_factory_boot_block(const ChipModel& model);

// The whole flash of a new drive whose firmware announces `revision` (4 characters).
std::vector<std::uint8_t> make_factory_firmware(const ChipModel& model,
                                                std::string_view revision = "1.00");

}  // namespace odflash::sim
