// Byte program on every byte-program part: only bits go from 1 to 0, busy for the part's time,
// data polling at the target, DQ6 toggling, DQ5 where the family has it.

#include <gtest/gtest.h>

#include "chip_test_bench.hpp"

namespace odflash::sim::test {
namespace {

bool byte_program(const ChipModel& model) {
    return model.program_method == ProgramMethod::ByteProgram;
}
bool has_time_limit_bit(const ChipModel& model) {
    return model.family == ChipFamily::AmdEmbedded;
}

class ByteProgram : public testing::TestWithParam<std::string> {
  protected:
    const ChipModel& model = model_named(GetParam());
    // A main-array address away from the command addresses and from any boot block.
    const std::uint32_t target =
        model.blocks.front().kind == BlockKind::Boot ? model.blocks.front().end() + 0x123 : 0x0123;
};

TEST_P(ByteProgram, ProgramsAnErasedByteAndOnlyClearsBits) {
    ChipBench bench(model);
    bench.program_byte(target, 0xA5);
    bench.wait_us(model.program.typical_us);
    EXPECT_EQ(bench.read(target), 0xA5);
    bench.program_byte(target, 0x24);  // clears more bits
    bench.wait_us(model.program.typical_us);
    EXPECT_EQ(bench.read(target), 0x24);
    EXPECT_EQ(bench.read(target + 1), 0xFF);
    // A write without the command sequence changes nothing.
    bench.write(target + 1, 0x00);
    EXPECT_EQ(bench.read(target + 1), 0xFF);
}

TEST_P(ByteProgram, StatusWhileBusyPollsAtTheTargetAndToggles) {
    ChipBench bench(model);
    bench.cycle_us = 1;
    bench.program_byte(target, 0x35);  // bit 7 clear: polling shows DQ7 = 1
    const std::uint8_t first = bench.chip.read(target, bench.now_us);
    const std::uint8_t second = bench.chip.read(target, bench.now_us);
    EXPECT_EQ(first & POLL_BIT, POLL_BIT);
    EXPECT_EQ(second & POLL_BIT, POLL_BIT);
    EXPECT_NE(first & TOGGLE_BIT, second & TOGGLE_BIT);
    // Bits undefined during a program read 0, and DQ5 is clear while the limit has not passed.
    EXPECT_EQ(first & 0x3F, 0);
    EXPECT_EQ(second & 0x3F, 0);
    // DQ6 toggles at any address.
    EXPECT_NE(bench.chip.read(0, bench.now_us) & TOGGLE_BIT,
              bench.chip.read(0, bench.now_us) & TOGGLE_BIT);
}

TEST_P(ByteProgram, BusyForTheTypicalOrTheMaximumTime) {
    for (const ChipTiming timing : {ChipTiming::Typical, ChipTiming::Maximum}) {
        ChipBench bench(model, {}, timing);
        bench.program_byte(target, 0x12);
        const std::uint64_t start = bench.now_us;
        const std::uint32_t expected =
            timing == ChipTiming::Typical ? model.program.typical_us : model.program.maximum_us;
        EXPECT_TRUE(bench.chip.busy(start + expected - 1));
        EXPECT_FALSE(bench.chip.busy(start + expected));
        EXPECT_EQ(bench.chip.read(target, start + expected), 0x12);
    }
}

TEST_P(ByteProgram, CommandsWhileBusyAreIgnored) {
    ChipBench bench(model);
    bench.cycle_us = 1;
    bench.fill(0x00);
    bench.chip.contents()[target] = 0xFF;
    bench.program_byte(target, 0x5A);
    bench.command(0x90);  // would enter ID mode on an idle part
    bench.wait_us(model.program.maximum_us);
    EXPECT_EQ(bench.read(0), 0x00);
    EXPECT_EQ(bench.read(target), 0x5A);
}

TEST_P(ByteProgram, ProgrammingAZeroToOneFailsAsTheFamilyDoes) {
    ChipBench bench(model);
    bench.chip.contents()[target] = 0x0F;
    bench.program_byte(target, 0xF0);
    const std::uint64_t start = bench.now_us;
    if (has_time_limit_bit(model)) {
        // The embedded algorithm gives up after its limit: DQ5 = 1, DQ6 keeps toggling, data
        // unchanged, until a reset.
        EXPECT_EQ(bench.chip.read(target, start + model.program.maximum_us - 1) & TIMEOUT_BIT, 0);
        const std::uint8_t a = bench.chip.read(target, start + model.program.maximum_us);
        const std::uint8_t b = bench.chip.read(target, start + model.program.maximum_us + 1000);
        EXPECT_EQ(a & TIMEOUT_BIT, TIMEOUT_BIT);
        EXPECT_EQ(b & TIMEOUT_BIT, TIMEOUT_BIT);
        EXPECT_NE(a & TOGGLE_BIT, b & TOGGLE_BIT);
        EXPECT_EQ(a & POLL_BIT, 0);  // DQ7 never becomes valid: the complement of F0h's bit 7
        bench.now_us = start + model.program.maximum_us + 2000;
        bench.command(0x90);  // anything but a reset is ignored
        EXPECT_EQ(bench.read(target) & TIMEOUT_BIT, TIMEOUT_BIT);
        bench.write(0, 0xF0);
        EXPECT_EQ(bench.read(target), 0x0F);
        EXPECT_EQ(bench.read(target), 0x0F);
    } else {
        // No time-limit bit: the part finishes on time and the byte simply reads wrong.
        bench.wait_us(model.program.typical_us);
        EXPECT_EQ(bench.read(target), 0x00);
        EXPECT_EQ(bench.read(target), 0x00);
    }
}

TEST_P(ByteProgram, ToolStylePollingEndsWhenTheProgramDoes) {
    ChipBench bench(model);
    bench.program_byte(target, 0x77);
    const std::int64_t waited = bench.wait_ready(0);
    ASSERT_GE(waited, 0);
    EXPECT_LE(waited, static_cast<std::int64_t>(model.program.typical_us + 3 * bench.cycle_us));
    EXPECT_EQ(bench.read(target), 0x77);
}

INSTANTIATE_TEST_SUITE_P(Models, ByteProgram, testing::ValuesIn(model_names(byte_program)),
                         test_name);

struct TimeFact {
    const char* name;
    std::uint32_t program_typical_us;
    std::uint32_t program_maximum_us;
};

// Figures straight from the data sheets that give them.
constexpr TimeFact PROGRAM_TIME_FACTS[] = {
    {"SST39SF010", 14, 20},                          // the current "A" part
    {"SST39SF020", 14, 20}, {"SST39SF512", 20, 30},  // the older 512 Kbit part
    {"HY29F002T", 7, 300},  {"MX29F001T", 7, 300},
    {"W49F002U", 35, 100},  {"A29002T", 35, 300},  // revised up from 7 us in the data sheet
    {"AT49F001N", 10, 50},
};

TEST(ByteProgramTimes, MatchTheDataSheets) {
    for (const TimeFact& fact : PROGRAM_TIME_FACTS) {
        const ChipModel& model = model_named(fact.name);
        EXPECT_EQ(model.program.typical_us, fact.program_typical_us) << fact.name;
        EXPECT_EQ(model.program.maximum_us, fact.program_maximum_us) << fact.name;
    }
}

TEST(ByteProgramQuirks, PowerUpWriteInhibit) {
    // W29C020C ignores writes for about 5 ms after power-up.
    ChipBench bench(model_named("W29C020C"));
    bench.chip.power_up(100000);
    bench.now_us = 100000;
    bench.enter_id();
    EXPECT_EQ(bench.read(0), 0xFF);
    bench.now_us = 105000;
    bench.enter_id();
    EXPECT_EQ(bench.read(0), 0xDA);
}

}  // namespace
}  // namespace odflash::sim::test
