// Page write on every page part: the prefixed load, the byte-load timer in virtual time, the
// page erased then written, busy for tWC with polling at the last byte loaded, and the software
// data protection rules.

#include <gtest/gtest.h>

#include "chip_test_bench.hpp"

namespace odflash::sim::test {
namespace {

bool page_write(const ChipModel& model) {
    return model.program_method == ProgramMethod::PageWrite;
}

// Page parts whose protection is on for good (the data sheets: W29C011A "software-protected
// data write", AT29LV512 "software protected programming").
bool sdp_always(const std::string& name) {
    return name == "W29C011A" || name == "AT29LV512";
}

class PageWrite : public testing::TestWithParam<std::string> {
  protected:
    const ChipModel& model = model_named(GetParam());
    ChipBench bench{model};
    const std::uint32_t page = 0x4000;  // inside the main array of every page part
    const std::vector<std::uint8_t> data = pattern(128, 0x5C);

    void finish() { bench.wait_us(model.program.maximum_us); }
};

TEST_P(PageWrite, AWholePageReplacesOldContentsAfterTheWriteCycle) {
    ASSERT_EQ(model.page_size, 128);
    bench.fill(0x00);  // internal erase: even bits at 0 come back as written
    bench.load_page(page, data);
    const std::uint64_t loaded = bench.now_us;
    // Nothing changes until the timer has run out and the write cycle is over.
    EXPECT_TRUE(bench.array_equals(page, std::vector<std::uint8_t>(128, 0x00)));
    EXPECT_TRUE(bench.chip.busy(loaded + model.byte_load_us + model.program.typical_us - 1));
    EXPECT_FALSE(bench.chip.busy(loaded + model.byte_load_us + model.program.typical_us));
    bench.now_us = loaded + model.byte_load_us + model.program.typical_us;
    EXPECT_TRUE(bench.array_equals(page, data));
    EXPECT_TRUE(bench.all_bytes(page - 128, 128, 0x00));
    EXPECT_TRUE(bench.all_bytes(page + 128, 128, 0x00));
}

TEST_P(PageWrite, PollingDuringTheWriteCycleAtTheLastByteLoaded) {
    std::vector<std::uint8_t> bytes = data;
    bytes[127] = 0x3E;  // bit 7 clear: DQ7 polls as 1
    bench.load_page(page, bytes);
    bench.wait_us(model.byte_load_us + 1);
    const std::uint8_t first = bench.read(page + 127);
    const std::uint8_t second = bench.read(page + 127);
    EXPECT_EQ(first & POLL_BIT, POLL_BIT);
    EXPECT_NE(first & TOGGLE_BIT, second & TOGGLE_BIT);
    EXPECT_EQ(first & 0x3F, 0);  // no other status bits on these families
    // A tool polling the last byte for its value sees it once the cycle is over.
    int polls = 0;
    while (bench.read(page + 127) != 0x3E && polls < 100000) ++polls;
    EXPECT_LT(polls, 100000);
    EXPECT_GE(bench.now_us, model.program.typical_us);
}

TEST_P(PageWrite, UnloadedBytesOfThePageBecomeErased) {
    bench.fill(0x00);
    bench.load_page(page + 32, std::span(data).first(16));
    finish();
    finish();
    EXPECT_TRUE(bench.all_bytes(page, 32, 0xFF));
    EXPECT_TRUE(bench.array_equals(page + 32, std::span(data).first(16)));
    EXPECT_TRUE(bench.all_bytes(page + 48, 80, 0xFF));
}

TEST_P(PageWrite, TheByteLoadTimerEndsTheLoadInVirtualTime) {
    bench.load_page(page, std::span(data).first(8));
    // Gaps just inside the timer keep the load open.
    bench.wait_us(model.byte_load_us - bench.cycle_us - 1);
    bench.write(page + 8, data[8]);
    // A gap past it starts the write: the late bytes fall into the write cycle and are lost.
    bench.wait_us(model.byte_load_us + 1);
    for (std::uint32_t i = 9; i < 128; ++i) bench.write(page + i, data[i]);
    finish();
    EXPECT_TRUE(bench.array_equals(page, std::span(data).first(9)));
    EXPECT_TRUE(bench.all_bytes(page + 9, 119, 0xFF));
}

TEST_P(PageWrite, AByteOfAnotherPageEndsTheLoad) {
    bench.load_page(page, std::span(data).first(4));
    bench.write(page + 0x80, 0x11);  // next page
    bench.write(page + 4, data[4]);  // during the write cycle: ignored
    finish();
    EXPECT_TRUE(bench.array_equals(page, std::span(data).first(4)));
    EXPECT_EQ(bench.chip.contents()[page + 4], 0xFF);
    EXPECT_EQ(bench.chip.contents()[page + 0x80], 0xFF);
}

TEST_P(PageWrite, WritesDuringTheWriteCycleAreIgnored) {
    bench.load_page(page, data);
    bench.wait_us(model.byte_load_us + 1);
    bench.load_page(page + 0x100, data);
    bench.command(0x90);
    finish();
    EXPECT_TRUE(bench.array_equals(page, data));
    EXPECT_TRUE(bench.all_bytes(page + 0x100, 128, 0xFF));
    EXPECT_EQ(bench.read(0), 0xFF);  // not in ID mode
}

TEST_P(PageWrite, SoftwareDataProtectionRules) {
    if (sdp_always(GetParam())) {
        EXPECT_TRUE(bench.chip.sdp_enabled());
    } else {
        // Shipped off: a stray single write programs a page.
        EXPECT_FALSE(bench.chip.sdp_enabled());
        bench.write(page + 5, 0x42);
        finish();
        EXPECT_EQ(bench.chip.contents()[page + 5], 0x42);
        EXPECT_TRUE(bench.all_bytes(page, 5, 0xFF));
    }
    // A prefixed load turns it on for good; an unprefixed load then stores nothing.
    bench.load_page(page + 0x200, data);
    finish();
    EXPECT_TRUE(bench.chip.sdp_enabled());
    bench.load_page(page + 0x400, data, false);
    const bool atmel = model.family == ChipFamily::AtmelPage;
    // Atmel's blocked load still runs the write timers: busy about 10 ms.
    EXPECT_EQ(bench.chip.busy(bench.now_us + 1), atmel);
    bench.wait_us(20000);
    EXPECT_TRUE(bench.all_bytes(page + 0x400, 128, 0xFF));
    // The six-byte disable (AA/55/80/AA/55/20) turns it off on the optional parts only.
    bench.setup_command(0x20);
    EXPECT_EQ(bench.chip.sdp_enabled(), sdp_always(GetParam()));
}

TEST_P(PageWrite, ChipEraseClearsTheWholePart) {
    bench.fill(0x00);
    bench.setup_command(0x10);
    EXPECT_TRUE(bench.chip.busy(bench.now_us + model.chip_erase.typical_us - 1));
    bench.wait_us(model.chip_erase.typical_us);
    EXPECT_TRUE(bench.all_bytes(0, model.size_bytes, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(Models, PageWrite, testing::ValuesIn(model_names(page_write)), test_name);

TEST(PageWriteTimers, ByteLoadTimersOfTheFamilies) {
    // Winbond TBLC 200 us, Atmel 150 us, SST about 100 us.
    EXPECT_EQ(model_named("W29C020C").byte_load_us, 200);
    EXPECT_EQ(model_named("W29EE011").byte_load_us, 200);
    EXPECT_EQ(model_named("AT29C010A").byte_load_us, 150);
    EXPECT_EQ(model_named("SST29EE010").byte_load_us, 100);
}

TEST(PageWriteLockout, LockedBootBlockOfTheW29C020CRefusesWritesAndChipErase) {
    ChipBench bench(model_named("W29C020C"));
    bench.setup_command(0x40);
    bench.write(0x0000, 0x00);  // lock the lower boot block
    EXPECT_TRUE(bench.chip.block_locked(0x1FFF));
    EXPECT_FALSE(bench.chip.block_locked(0x2000));
    const auto data = pattern(128, 7);
    bench.load_page(0x0100, data);
    bench.wait_us(20000);
    EXPECT_TRUE(bench.all_bytes(0x0100, 128, 0xFF));
    bench.load_page(0x4000, data);
    bench.wait_us(20000);
    EXPECT_TRUE(bench.array_equals(0x4000, data));
    bench.setup_command(0x10);  // chip erase is disabled entirely once a lockout is set
    EXPECT_FALSE(bench.chip.busy(bench.now_us + 1));
    bench.wait_us(100000);
    EXPECT_TRUE(bench.array_equals(0x4000, data));
}

}  // namespace
}  // namespace odflash::sim::test
