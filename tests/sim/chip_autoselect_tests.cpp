// Identification mode on every part: ids at offsets 0 and 1, lock state at offset 2, the entry
// and exit forms each family accepts, and staying in ID mode until a valid exit.

#include <gtest/gtest.h>

#include "chip_test_bench.hpp"

namespace odflash::sim::test {
namespace {

// Which families leave ID mode on a lone F0h, per their data sheets: AMD-style parts (F0 is
// required there), SST multi-purpose flash and the W49F002U say so; the PMC part is AMD-like.
bool single_f0_exits(ChipFamily family) {
    switch (family) {
        case ChipFamily::AmdEmbedded:
        case ChipFamily::SstByte:
        case ChipFamily::WinbondBoot:
        case ChipFamily::PmcBoot:
            return true;
        default:
            return false;
    }
}

// Winbond and SST page parts also take the original six-byte entry (AA/55/80/AA/55/60).
bool six_byte_entry(ChipFamily family) {
    return family == ChipFamily::WinbondPage || family == ChipFamily::SstPage;
}

class Autoselect : public testing::TestWithParam<std::string> {
  protected:
    const ChipModel& model = model_named(GetParam());
    ChipBench bench{model};

    void SetUp() override {
        const auto firmware = pattern(model.size_bytes, 0x21);
        std::copy(firmware.begin(), firmware.end(), bench.chip.contents().begin());
    }
    bool in_id_mode() {
        return bench.read(0) == model.maker_id && bench.read(1) == model.device_id;
    }
    bool reads_array() {
        return bench.read(0) == bench.chip.contents()[0] &&
               bench.read(1) == bench.chip.contents()[1];
    }
};

TEST_P(Autoselect, ThreeByteEntryShowsIdsAtOffsetsZeroAndOne) {
    ASSERT_TRUE(reads_array());
    // A part smaller than the bus's 512 KiB window repeats through it.
    for (std::uint32_t a : {0x00007U, 0x0ABCDU & (model.size_bytes - 1)}) {
        EXPECT_EQ(bench.read(a + model.size_bytes), bench.chip.contents()[a]);
        EXPECT_EQ(bench.read(a + 0x40000), bench.chip.contents()[a & (model.size_bytes - 1)]);
    }
    bench.enter_id();
    EXPECT_EQ(bench.read(0), model.maker_id);
    EXPECT_EQ(bench.read(1), model.device_id);
    // Address bits above the part's size mirror, in ID mode as in the array.
    EXPECT_EQ(bench.read(model.size_bytes), model.maker_id);
    EXPECT_EQ(bench.read(model.size_bytes + 1), model.device_id);
    // Repeated reads keep answering the ids; ID mode lasts until an exit.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(in_id_mode());
    bench.exit_id();
    EXPECT_TRUE(reads_array());
}

TEST_P(Autoselect, OnlyTheExitFormsOfThePartLeaveIdMode) {
    bench.enter_id();
    bench.write(0x1234, 0xF0);  // a lone reset
    if (single_f0_exits(model.family)) {
        EXPECT_TRUE(reads_array());
        bench.enter_id();
    } else {
        EXPECT_TRUE(in_id_mode()) << "a lone F0h must leave this part in ID mode";
    }
    bench.write(0x5555, 0xAA);  // an exit broken off half-way
    bench.write(0x2AAA, 0x55);
    bench.write(0x2AAA, 0xF0);
    if (model.family != ChipFamily::MoselBoot) {  // Mosel takes any unknown command as reset
        EXPECT_TRUE(in_id_mode());
    }
    bench.enter_id();
    bench.exit_id();
    EXPECT_TRUE(reads_array());
}

TEST_P(Autoselect, SixByteEntryWhereThePartHasIt) {
    bench.setup_command(0x60);
    if (six_byte_entry(model.family)) {
        EXPECT_TRUE(in_id_mode());
        bench.exit_id();
    }
    EXPECT_TRUE(reads_array());
}

TEST_P(Autoselect, LockStatusAtOffsetTwoFollowsTheLockout) {
    bench.enter_id();
    const std::uint8_t unlocked = bench.read(2);
    ChipFaults faults;
    faults.boot_block_locked = true;
    ChipBench locked_bench(model, faults);
    locked_bench.enter_id();
    const std::uint8_t locked = locked_bench.read(2);
    const ChipBlock& first = model.blocks.front();
    const bool first_block_lockable =
        first.lock == BlockLock::Lockable || first.kind == BlockKind::Boot;
    if (model.lock_status == LockStatusStyle::LockoutByte && first.lock == BlockLock::Lockable) {
        EXPECT_EQ(unlocked, 0xFE);
        EXPECT_EQ(locked, 0xFF);
    } else if (model.lock_status == LockStatusStyle::ProtectBit) {
        EXPECT_EQ(unlocked, 0x00);
        EXPECT_EQ(locked, first_block_lockable ? 0x01 : 0x00);
    }
}

TEST_P(Autoselect, CommandAddressesDecodeThePartsAddressLines) {
    // 5555h/2AAAh with A15 and A16 set still unlock every part; 555h/2AAh only the "2AA" parts.
    bench.write(0x15555, 0xAA);
    bench.write(0x1AAAA, 0x55);
    bench.write(0x15555, 0x90);
    EXPECT_TRUE(in_id_mode());
    bench.exit_id();
    bench.write(0x555, 0xAA);
    bench.write(0x2AA, 0x55);
    bench.write(0x555, 0x90);
    const bool short_decode = model.command_address_mask == 0x7FF;
    EXPECT_EQ(bench.read(0) == model.maker_id && bench.read(1) == model.device_id, short_decode);
}

INSTANTIATE_TEST_SUITE_P(Models, Autoselect,
                         testing::ValuesIn(model_names([](const ChipModel&) { return true; })),
                         test_name);

TEST(AutoselectQuirks, TopBootBlockLockStatusOfTheTwoBlockParts) {
    // W29C020C and AT29C010A: the upper 8 KiB block shows its lockout at ...FFF2h.
    for (const char* name : {"W29C020C", "AT29C010A"}) {
        const ChipModel& model = model_named(name);
        ChipBench bench(model);
        bench.setup_command(0x40);
        bench.write(model.size_bytes - 1, 0x00);  // the seventh cycle picks the upper block
        bench.enter_id();
        EXPECT_EQ(bench.read(2), 0xFE) << name;
        EXPECT_EQ(bench.read(model.size_bytes - 0x0E), 0xFF) << name;
    }
}

TEST(AutoselectQuirks, AmicContinuationCodeAtOffsetThree) {
    ChipBench bench(model_named("A29002T"));
    bench.enter_id();
    EXPECT_EQ(bench.read(3), 0x7F);
}

TEST(AutoselectQuirks, AmicSequenceWithATooLongGapIsIgnored) {
    ChipBench bench(model_named("A29002T"));
    bench.write(0x5555, 0xAA);
    bench.wait_us(60);  // tWPH over 50 us
    bench.write(0x2AAA, 0x55);
    bench.write(0x5555, 0x90);
    EXPECT_EQ(bench.read(0), 0xFF);
    bench.enter_id();  // the same sequence at bus speed works
    EXPECT_EQ(bench.read(0), 0x37);
}

TEST(AutoselectQuirks, MoselLeavesIdModeOnAnUnknownCommand) {
    ChipBench bench(model_named("V29C51001T"));
    bench.enter_id();
    EXPECT_EQ(bench.read(0), 0x40);
    bench.command(0xFF);
    EXPECT_EQ(bench.read(0), 0xFF);
}

}  // namespace
}  // namespace odflash::sim::test
