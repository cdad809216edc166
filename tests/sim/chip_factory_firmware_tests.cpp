// The flash of a new drive on every part: real size, the identity block the drive will report,
// the boot code in the boot block, erased elsewhere.

#include <gtest/gtest.h>

#include <algorithm>

#include "chip_test_bench.hpp"
#include "platform/sim/factory_firmware.hpp"

namespace odflash::sim::test {
namespace {

constexpr std::uint8_t IDENTITY_START[] = {0x05, 0x80, 0x00, 0x31, 0x5B, 0x00};

std::size_t first_identity(const std::vector<std::uint8_t>& flash) {
    const auto at = std::search(flash.begin(), flash.end(), std::begin(IDENTITY_START),
                                std::end(IDENTITY_START));
    return static_cast<std::size_t>(at - flash.begin());
}

class FactoryFirmware : public testing::TestWithParam<std::string> {
  protected:
    const ChipModel& model = model_named(GetParam());
};

// Where a firmware image holds it and the update looks for it: in the first 32 KiB of the last
// bank, clear of the boot code.
TEST_P(FactoryFirmware, HoldsTheIdentityInTheFirstHalfOfTheLastBank) {
    const std::vector<std::uint8_t> flash = make_factory_firmware(model);
    ASSERT_EQ(flash.size(), model.size_bytes);
    const std::size_t at = first_identity(flash);
    const std::size_t last_bank = (model.size_bytes - 1) / 0x10000 * 0x10000;
    ASSERT_GE(at, last_bank);
    ASSERT_LE(at, last_bank + 0x8000 - 36);
    EXPECT_EQ(at, factory_identity_offset(model));
    const FlashRange boot = boot_block_range(model);
    EXPECT_TRUE(at + 36 <= boot.start || at >= boot.end());
    const std::string text(flash.begin() + static_cast<std::ptrdiff_t>(at) + 8,
                           flash.begin() + static_cast<std::ptrdiff_t>(at) + 36);
    EXPECT_EQ(text, "KV      DVD-ROM QMX4417C1.00");
    EXPECT_EQ(flash[at + 6], 0x00);
    EXPECT_EQ(flash[at + 7], 0x00);
    const auto later = make_factory_firmware(model, "1.07");
    EXPECT_EQ(std::string(later.begin() + static_cast<std::ptrdiff_t>(at) + 32,
                          later.begin() + static_cast<std::ptrdiff_t>(at) + 36),
              "1.07");
}

TEST_P(FactoryFirmware, BootCodeStandsInTheBootBlock) {
    const std::vector<std::uint8_t> flash = make_factory_firmware(model);
    const FlashRange boot = boot_block_range(model);
    ASSERT_LE(boot.end(), model.size_bytes);
    const std::vector<std::uint8_t> code = make_factory_boot_block(model);
    ASSERT_EQ(code.size(), boot.size);
    EXPECT_TRUE(std::equal(code.begin(), code.end(), flash.begin() + boot.start));
    EXPECT_FALSE(std::all_of(code.begin(), code.end(), [](std::uint8_t b) { return b == 0xFF; }));
    // The boot block is the part's boot block where it has one (the top one of two).
    const ChipBlock& holder = block_at(model, boot.start);
    const bool has_boot = std::any_of(model.blocks.begin(), model.blocks.end(),
                                      [](const ChipBlock& b) { return b.kind == BlockKind::Boot; });
    if (has_boot) {
        EXPECT_EQ(holder.kind, BlockKind::Boot);
        EXPECT_EQ(block_at(model, boot.end() - 1).kind, BlockKind::Boot);
    } else {
        EXPECT_EQ(boot.end(), model.size_bytes);
        EXPECT_EQ(boot.size, 16U * 1024);
    }
    // Outside the firmware and the boot code the part is erased, identity block included
    // nowhere else.
    EXPECT_EQ(first_identity(code), code.size());
    const std::uint32_t identity = factory_identity_offset(model);
    for (std::uint32_t a = FACTORY_CODE_SIZE; a < model.size_bytes; ++a) {
        if (a >= boot.start && a < boot.end()) continue;
        if (a >= identity && a < identity + FACTORY_IDENTITY_SIZE) continue;
        if (flash[a] != 0xFF) {
            ADD_FAILURE() << "byte " << a << " not erased";
            break;
        }
    }
}

TEST_P(FactoryFirmware, LoadsIntoTheChipAndReadsBack) {
    ChipBench bench(model);
    const std::vector<std::uint8_t> flash = make_factory_firmware(model);
    std::copy(flash.begin(), flash.end(), bench.chip.contents().begin());
    EXPECT_EQ(bench.read(factory_identity_offset(model)), 0x05);
    EXPECT_EQ(bench.read(factory_identity_offset(model) + 16), 'D');
}

INSTANTIATE_TEST_SUITE_P(Models, FactoryFirmware,
                         testing::ValuesIn(model_names([](const ChipModel&) { return true; })),
                         test_name);

TEST(FactoryBootBlock, TopBootPartsKeepItOutsideTheFirstBanks) {
    // The three parts whose top 32 KiB the tool's erase steps never reach carry the boot code
    // there: 3C000h-3FFFFh.
    for (const char* name : {"PM29F002T", "HY29F002T", "W49F002U"}) {
        const FlashRange boot = boot_block_range(model_named(name));
        EXPECT_EQ(boot.start, 0x3C000U) << name;
        EXPECT_EQ(boot.size, 0x4000U) << name;
    }
    EXPECT_EQ(boot_block_range(model_named("MX29F001B")).start, 0U);
    EXPECT_EQ(boot_block_range(model_named("W29C020C")).start, 0x3E000U);
}

}  // namespace
}  // namespace odflash::sim::test
