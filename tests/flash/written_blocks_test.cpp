// The read-back after the last bank: read cycles only, a block found as written, a block changed
// since found, and a bit the bus flips once not taken for a difference.

#include "flash/written_blocks.hpp"

#include <gtest/gtest.h>

#include <array>

#include "flash_rig.hpp"
#include "run/flash_banks.hpp"

namespace odflash::test {
namespace {

using Block = std::array<std::uint8_t, BLOCK_BYTES>;

Block flash_block(FlashRig& rig, std::uint32_t address) {
    Block block{};
    std::copy_n(rig.flash().begin() + address, block.size(), block.begin());
    return block;
}

TEST(WrittenBlocks, ReadsBackWhatIsThereByReadCyclesOnly) {
    FlashRig rig("SST39SF010");
    WrittenBlocks written;
    written.start(0x10000);
    for (std::uint32_t index = 0; index < 4; ++index) {
        written.add(flash_block(rig, 0x10000 + index * BLOCK_BYTES));
    }
    ASSERT_EQ(written.block_count(), 4u);
    EXPECT_EQ(written.address_of(3), 0x10180u);
    const std::size_t mark = rig.sim.mark();
    for (std::uint32_t index = 0; index < 4; ++index) {
        EXPECT_TRUE(written.reads_back(rig.bus, index));
    }
    const std::vector<BusCycle> cycles = flash_cycles(rig.sim.trace_since(mark));
    ASSERT_EQ(cycles.size(), 4 * BLOCK_BYTES);
    for (std::size_t k = 0; k < cycles.size(); ++k) {
        EXPECT_FALSE(cycles[k].write);
        EXPECT_EQ(cycles[k].address, 0x10000 + k);
    }
}

TEST(WrittenBlocks, ABlockChangedSinceItWasWrittenIsFound) {
    FlashRig rig("SST39SF010");
    WrittenBlocks written;
    written.start(0);
    Block kept = flash_block(rig, 0);
    kept[127] ^= 0x01;  // one bit other than the flash holds
    written.add(flash_block(rig, 0));
    written.add(kept);
    EXPECT_TRUE(written.reads_back(rig.bus, 0));
    // Block 1 was kept from address 0: address 80h holds other bytes.
    EXPECT_FALSE(written.reads_back(rig.bus, 1));
    // ...read as often as the update tries a block, then given up.
    const std::size_t mark = rig.sim.mark();
    EXPECT_FALSE(written.reads_back(rig.bus, 1));
    EXPECT_EQ(flash_cycles(rig.sim.trace_since(mark)).size(), READ_BACK_ATTEMPTS * BLOCK_BYTES);
}

TEST(WrittenBlocks, ABitFlippedOnTheBusOnceIsReadAgain) {
    sim::ChipFaults faults;
    faults.read_flip_per_million = 2000;  // about one block in four reads a flipped bit
    FlashRig rig("SST39SF010", faults, false);
    const std::vector<std::uint8_t> contents(rig.flash().begin(), rig.flash().end());
    WrittenBlocks written;
    written.start(0);
    for (std::uint32_t index = 0; index < 256; ++index) {
        Block block{};
        std::copy_n(contents.begin() + index * BLOCK_BYTES, block.size(), block.begin());
        written.add(block);
    }
    for (std::uint32_t index = 0; index < 256; ++index) {
        EXPECT_TRUE(written.reads_back(rig.bus, index)) << index;
    }
}

}  // namespace
}  // namespace odflash::test
