#pragma once
// The flash content of a new drive: the part's real size, a generated firmware whose code
// starts the first bank and whose INQUIRY identity block stands in the last bank, as in the
// drive's firmware images, and the drive's boot code in the part's boot block. Everything else
// is erased.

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

// The drive's firmware is laid out in banks of 64 KiB, what its 16-bit address registers reach:
// bank n at flash address n * 10000h.
inline constexpr std::uint32_t FIRMWARE_BANK_SIZE = 0x10000;
// The generated firmware's code runs from address 0 up to here.
inline constexpr std::uint32_t FACTORY_CODE_SIZE = 0x6000;
// Its 36-byte identity block stands this far into the part's last 64 KiB bank: inside the
// bank's first 32 KiB, where a firmware image carries it for the drive's update to find (the
// first bank's, on a part of 64 KiB), below every part's boot block.
inline constexpr std::uint32_t FACTORY_IDENTITY_BANK_OFFSET = 0x6000;
inline constexpr std::uint32_t FACTORY_IDENTITY_SIZE = 36;

// The address of the identity block on the part.
std::uint32_t factory_identity_offset(const ChipModel& model);

// The block holding the drive's boot code: the part's boot block (the top one where it has
// two), or the top 16 KiB where it has none.
FlashRange boot_block_range(const ChipModel& model);

// The boot code bytes the drive carries from the factory, as stored in boot_block_range.
std::vector<std::uint8_t> make_factory_boot_block(const ChipModel& model);

// The whole flash of a new drive whose firmware announces `revision` (4 characters).
std::vector<std::uint8_t> make_factory_firmware(const ChipModel& model,
                                                std::string_view revision = "1.00");

}  // namespace odflash::sim
