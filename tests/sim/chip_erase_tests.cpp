// Erase on the real layouts: each block run of every byte-program part by sector erase, the
// whole part by chip erase, the status bits while erasing, the AMD-style window, and blocks that
// refuse or skip the erase.

#include <gtest/gtest.h>

#include "chip_test_bench.hpp"

namespace odflash::sim::test {
namespace {

struct RunCase {
    std::string model;
    std::size_t run;
};

std::vector<RunCase> every_block_run() {
    std::vector<RunCase> cases;
    for (const ChipModel& model : chip_models()) {
        if (model.program_method != ProgramMethod::ByteProgram) continue;
        for (std::size_t i = 0; i < model.blocks.size(); ++i)
            cases.push_back({std::string(model.name), i});
    }
    return cases;
}

std::string run_case_name(const testing::TestParamInfo<RunCase>& info) {
    const ChipModel& model = model_named(info.param.model);
    const char* kinds[] = {"Main", "Parameter", "Boot"};
    return info.param.model + "_" + std::to_string(model.blocks[info.param.run].start) + "_" +
           kinds[static_cast<int>(model.blocks[info.param.run].kind)];
}

bool amd_style(const ChipModel& model) {
    return model.family == ChipFamily::AmdEmbedded;
}

class EraseOfBlock : public testing::TestWithParam<RunCase> {
  protected:
    const ChipModel& model = model_named(GetParam().model);
    const ChipBlock& block = model.blocks[GetParam().run];
    ChipBench bench{model};
};

TEST_P(EraseOfBlock, SectorEraseClearsExactlyTheSectorHoldingTheAddress) {
    bench.fill(0x00);
    // The last sector of the run, named by its last byte: any address inside a sector selects it.
    const std::uint32_t sector = block.end() - block.sector_size;
    bench.setup_command(0x30, block.end() - 1);
    const std::uint64_t issued = bench.now_us;
    const std::uint64_t expected = model.erase_window_us + model.sector_erase.typical_us;
    if (block.erase == BlockErase::ChipOnly || model.sector_erase.typical_us == 0) {
        // Not sector-erasable (the W49F002U and AT49F boot blocks, chip-erase-only parts): ignored.
        EXPECT_FALSE(bench.chip.busy(issued + 1));
        bench.wait_us(model.sector_erase.maximum_us + 1000);
        EXPECT_TRUE(bench.all_bytes(0, model.size_bytes, 0x00));
        return;
    }
    EXPECT_TRUE(bench.chip.busy(issued + expected - 1));
    EXPECT_TRUE(bench.all_bytes(sector, block.sector_size, 0x00));  // only at completion
    EXPECT_FALSE(bench.chip.busy(issued + expected));
    bench.now_us = issued + expected;
    EXPECT_TRUE(bench.all_bytes(sector, block.sector_size, 0xFF));
    EXPECT_TRUE(bench.all_bytes(0, sector, 0x00));
    EXPECT_TRUE(bench.all_bytes(sector + block.sector_size,
                                model.size_bytes - sector - block.sector_size, 0x00));
}

TEST_P(EraseOfBlock, StatusWhileErasing) {
    if (block.erase == BlockErase::ChipOnly || model.sector_erase.typical_us == 0) return;
    bench.cycle_us = 1;
    bench.setup_command(0x30, block.start);
    const std::uint32_t inside = block.start + 1;
    const std::uint32_t outside = block.start == 0 ? block.end() : 0;
    if (amd_style(model)) {
        // Inside the 50 us window DQ3 is 0; once erasing it is 1.
        EXPECT_EQ(bench.read(inside) & WINDOW_BIT, 0);
        bench.wait_us(model.erase_window_us);
        EXPECT_EQ(bench.read(inside) & WINDOW_BIT, WINDOW_BIT);
    }
    const std::uint8_t a = bench.read(inside);
    const std::uint8_t b = bench.read(inside);
    EXPECT_EQ(a & POLL_BIT, 0);  // DQ7 reads 0 until the erase is done
    EXPECT_NE(a & TOGGLE_BIT, b & TOGGLE_BIT);
    EXPECT_EQ(a & TIMEOUT_BIT, 0);
    if ((model.status_bits & DQ2) != 0) {
        EXPECT_NE(a & 0x04, b & 0x04);                                      // DQ2 toggles inside
        EXPECT_EQ(bench.read(outside) & 0x04, bench.read(outside) & 0x04);  // and not outside
    } else if (!amd_style(model)) {
        EXPECT_EQ(a & 0x3F, 0);
    }
}

TEST_P(EraseOfBlock, ChipEraseClearsEveryBlock) {
    if (GetParam().run != 0) return;  // one chip erase per part
    bench.fill(0x00);
    bench.setup_command(0x10);
    const std::uint64_t issued = bench.now_us;
    EXPECT_TRUE(bench.chip.busy(issued + model.chip_erase.typical_us - 1));
    EXPECT_FALSE(bench.chip.busy(issued + model.chip_erase.typical_us));
    bench.now_us = issued + model.chip_erase.typical_us;
    EXPECT_TRUE(bench.all_bytes(0, model.size_bytes, 0xFF));
    EXPECT_EQ(bench.read(0), 0xFF);
}

TEST_P(EraseOfBlock, LockedOrProtectedBlocksSurviveEveryErase) {
    ChipFaults faults;
    faults.protected_address = block.start;
    ChipBench locked(model, faults);
    locked.fill(0x00);
    locked.setup_command(0x30, block.start);
    locked.wait_us(model.erase_window_us + model.sector_erase.maximum_us + 200);
    EXPECT_TRUE(locked.all_bytes(block.start, block.sector_size, 0x00));
    locked.setup_command(0x10);
    locked.wait_us(model.chip_erase.maximum_us);
    EXPECT_TRUE(locked.all_bytes(block.start, block.sector_size, 0x00));
    // The rest of the part is erased by the chip erase.
    const std::uint32_t elsewhere = block.start == 0 ? model.size_bytes - 1 : 0;
    EXPECT_EQ(locked.chip.contents()[elsewhere], 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Runs, EraseOfBlock, testing::ValuesIn(every_block_run()), run_case_name);

struct EraseTimeFact {
    const char* name;
    std::uint32_t chip_erase_typical_us;
};

// The long and the fast chip erases of the data sheets.
constexpr EraseTimeFact CHIP_ERASE_FACTS[] = {
    {"AT49F512", 10000000}, {"AT49F001N", 10000000}, {"HY29F002T", 7000000},
    {"W49F002U", 100000},   {"W29C020C", 50000},     {"SST39SF010", 70000},
};

TEST(EraseTimes, MatchTheDataSheets) {
    for (const EraseTimeFact& fact : CHIP_ERASE_FACTS) {
        EXPECT_EQ(model_named(fact.name).chip_erase.typical_us, fact.chip_erase_typical_us)
            << fact.name;
    }
}

TEST(AmdEraseWindow, FurtherSectorsQueueInsideTheWindow) {
    const ChipModel& model = model_named("AM29F010");
    ChipBench bench(model);
    bench.fill(0x00);
    bench.setup_command(0x30, 0x4000);
    bench.write(0xC000, 0x30);  // a second sector, within 50 us
    bench.wait_us(model.erase_window_us + 2 * model.sector_erase.typical_us);
    EXPECT_TRUE(bench.all_bytes(0x4000, 0x4000, 0xFF));
    EXPECT_TRUE(bench.all_bytes(0xC000, 0x4000, 0xFF));
    EXPECT_TRUE(bench.all_bytes(0x0000, 0x4000, 0x00));
    EXPECT_TRUE(bench.all_bytes(0x8000, 0x4000, 0x00));
}

TEST(AmdEraseWindow, ErasingTwoSectorsTakesTwiceAsLong) {
    const ChipModel& model = model_named("HY29F002T");
    ChipBench bench(model);
    bench.setup_command(0x30, 0x00000);
    bench.write(0x10000, 0x30);
    EXPECT_TRUE(bench.chip.busy(bench.now_us + model.erase_window_us +
                                2 * model.sector_erase.typical_us - 1));
}

TEST(AmdEraseWindow, AnyOtherCommandInsideTheWindowAbortsTheErase) {
    for (const std::uint8_t other : {std::uint8_t{0xF0}, std::uint8_t{0xAA}, std::uint8_t{0x00}}) {
        const ChipModel& model = model_named("MX29F001T");
        ChipBench bench(model);
        bench.fill(0x00);
        bench.setup_command(0x30, 0x0000);
        bench.write(0x5555, other);
        EXPECT_FALSE(bench.chip.busy(bench.now_us)) << int(other);
        bench.wait_us(model.sector_erase.maximum_us);
        EXPECT_TRUE(bench.all_bytes(0, 0x10000, 0x00)) << int(other);
    }
}

TEST(AmdEraseWindow, ResetIsIgnoredOnceErasingHasBegun) {
    const ChipModel& model = model_named("A29002T");
    ChipBench bench(model);
    bench.fill(0x00);
    bench.setup_command(0x30, 0x3C000);
    bench.wait_us(model.erase_window_us + 10);
    bench.write(0, 0xF0);
    EXPECT_TRUE(bench.chip.busy(bench.now_us));
    bench.wait_us(model.sector_erase.typical_us);
    EXPECT_TRUE(bench.all_bytes(0x3C000, 0x4000, 0xFF));
}

struct SuspendCase {
    const char* model;
    std::uint32_t sector;  // the sector erased
    std::uint32_t sector_bytes;
    std::uint32_t other;  // an address in another sector
    bool suspends;
};

// clang-format off
constexpr SuspendCase SUSPEND_CASES[] = {
    {"MX29F001T", 0x00000, 0x10000, 0x10000, true},   // the 64 KiB main block, the 32 KiB block above
    {"HY29F002T", 0x10000, 0x10000, 0x30000, true},   // a main block with B0h written outside it
    {"A29002T",   0x00000, 0x10000, 0x20000, true},
    {"AM29F010",  0x04000, 0x4000,  0x0C000, false},  // the original part: B0h is no command to it
};
// clang-format on

TEST(AmdEraseSuspend, HoldsTheEraseAndLetsOtherSectorsBeReadWhereThePartHasIt) {
    for (const SuspendCase& c : SUSPEND_CASES) {
        const ChipModel& model = model_named(c.model);
        ChipBench bench(model);
        bench.fill(0x5A);
        bench.setup_command(0x30, c.sector);
        bench.wait_us(model.erase_window_us + 1000);
        bench.write(0, 0xB0);
        bench.wait_us(20 * model.sector_erase.typical_us);
        EXPECT_EQ(bench.read(c.other), 0x5A) << c.model;  // another sector reads as array
        if (!c.suspends) {
            // The erase ran on through the B0h and is over.
            EXPECT_TRUE(bench.all_bytes(c.sector, c.sector_bytes, 0xFF)) << c.model;
            continue;
        }
        // Held: the erase does not finish.
        EXPECT_TRUE(bench.all_bytes(c.sector, c.sector_bytes, 0x5A)) << c.model;
        const std::uint8_t a = bench.read(c.sector + 0x10);
        const std::uint8_t b = bench.read(c.sector + 0x10);
        EXPECT_EQ(a & POLL_BIT, POLL_BIT) << c.model;          // DQ7 = 1 in the suspended sector
        EXPECT_EQ(a & TOGGLE_BIT, b & TOGGLE_BIT) << c.model;  // DQ6 stands still
        EXPECT_NE(a & 0x04, b & 0x04) << c.model;              // DQ2 toggles
        bench.write(0, 0x30);                                  // resume
        EXPECT_TRUE(bench.chip.busy(bench.now_us + model.sector_erase.typical_us - 1000 -
                                    bench.cycle_us - 1))
            << c.model;
        bench.wait_us(model.sector_erase.typical_us);
        EXPECT_TRUE(bench.all_bytes(c.sector, c.sector_bytes, 0xFF)) << c.model;
        EXPECT_EQ(bench.read(c.other), 0x5A) << c.model;
    }
}

TEST(BootLockout, ChipEraseSkipsALockedBootBlock) {
    // AT49F512: "if the boot block is locked, chip erase erases only the other 56 KB"; W49F002U
    // and AT49F001N keep a locked boot block through chip erase too.
    for (const char* name : {"AT49F512", "AT49F001N", "AT49F001NT", "W49F002U", "PM29F002T"}) {
        const ChipModel& model = model_named(name);
        ChipBench bench(model);
        bench.fill(0x00);
        bench.setup_command(0x40);  // the software lockout
        bench.setup_command(0x10);
        bench.wait_us(model.chip_erase.typical_us);
        for (const ChipBlock& block : model.blocks) {
            const std::uint8_t expected = block.lock == BlockLock::Lockable ? 0x00 : 0xFF;
            EXPECT_TRUE(bench.all_bytes(block.start, block.size(), expected))
                << name << " " << block.start;
        }
        // And a locked block ignores byte programs.
        const ChipBlock& boot =
            *std::find_if(model.blocks.begin(), model.blocks.end(),
                          [](const ChipBlock& b) { return b.lock == BlockLock::Lockable; });
        bench.chip.contents()[boot.start + 9] = 0xFF;
        bench.program_byte(boot.start + 9, 0x12);
        bench.wait_us(1000);
        EXPECT_EQ(bench.read(boot.start + 9), 0xFF) << name;
    }
}

}  // namespace
}  // namespace odflash::sim::test
