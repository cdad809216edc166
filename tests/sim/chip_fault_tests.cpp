// Every injectable chip fault, set through its published name, doing what it says.

#include <gtest/gtest.h>

#include <set>

#include "chip_test_bench.hpp"

namespace odflash::sim::test {
namespace {

// Looks a fault up by the name in the chip_fault_rows() table and applies it to the set passed in,
// which is taken by value. Calls therefore nest to combine faults: the weak-byte test sets the
// failing address in the inner call and the number of failures in the outer one. The first row
// with a matching name wins.
ChipFaults with_fault(std::string_view name, std::uint64_t value = 0, ChipFaults faults = {}) {
    for (const FaultRow<ChipFaults>& layout : chip_fault_rows()) {
        if (layout.name == name) {
            // A row that takes no value gets 0, whatever the caller passed.
            layout.apply(faults, layout.takes_value ? value : 0);
            return faults;
        }
    }
    // A misspelt name must fail the test here, or the caller would go on to test a healthy chip.
    // ADD_FAILURE is used because the fatal ASSERT_ forms cannot stand in a function that returns
    // a value.
    ADD_FAILURE() << "no chip fault named " << name;
    return faults;
}

TEST(ChipFaultList, NamesAreUniqueAndDocumented) {
    std::set<std::string_view> names;
    for (const FaultRow<ChipFaults>& layout : chip_fault_rows()) {
        // insert().second is false for a name already in the set. A duplicate would leave the
        // later row out of reach of with_fault.
        EXPECT_TRUE(names.insert(layout.name).second) << layout.name;
        EXPECT_EQ(layout.name.substr(0, 5), "chip-") << layout.name;
        EXPECT_FALSE(layout.help.empty()) << layout.name;
        EXPECT_NE(layout.apply, nullptr) << layout.name;
    }
}

TEST(ChipFaults, EraseLeavesChosenBytesNotErased) {
    const ChipModel& model = model_named("SST39SF010");
    ChipBench bench(model, with_fault("chip-erase-leaves", 0x1234));
    bench.fill(0x00);
    bench.setup_command(0x30, 0x1000);
    const std::int64_t waited = bench.wait_ready();
    EXPECT_GE(waited, model.sector_erase.typical_us);  // looks like a normal erase
    // Two bytes of the 4 KiB sector are expected to keep 00h, the chosen 1234h and the sector's
    // first byte; their neighbours and the last byte, 1FFFh, do erase.
    EXPECT_EQ(bench.read(0x1234), 0x00);
    EXPECT_EQ(bench.read(0x1000), 0x00);
    EXPECT_EQ(bench.read(0x1001), 0xFF);
    EXPECT_EQ(bench.read(0x1FFF), 0xFF);
}

TEST(ChipFaults, SectorEraseTimesOutWithDq5OnAmdStyleParts) {
    const ChipModel& model = model_named("MX29F001T");
    // The address only has to lie in the sector: 18005h makes the erase of the sector at 18000h
    // fail.
    ChipBench bench(model, with_fault("chip-erase-timeout", 0x18005));
    bench.fill(0x00);
    bench.setup_command(0x30, 0x18000);
    const std::uint64_t start = bench.now_us;
    const std::uint64_t limit = model.erase_window_us + model.sector_erase.maximum_us;
    // These reads go to the chip with explicit times, past the bench's clock, so the edge is
    // exact: DQ5 is clear one microsecond before the limit and set at it. The clock then has to be
    // moved by hand before the bench is used again.
    EXPECT_EQ(bench.chip.read(0, start + limit - 1) & TIMEOUT_BIT, 0);
    const std::uint8_t a = bench.chip.read(0, start + limit);
    const std::uint8_t b = bench.chip.read(0, start + limit + 1);
    EXPECT_EQ(a & TIMEOUT_BIT, TIMEOUT_BIT);
    EXPECT_NE(a & TOGGLE_BIT, b & TOGGLE_BIT);
    bench.now_us = start + limit + 10;
    // DQ6 goes on toggling after the timeout, so the part needs this reset before its array can be
    // read.
    bench.write(0, 0xF0);
    EXPECT_EQ(bench.read(0x18000), 0x00);  // data unchanged
    EXPECT_EQ(bench.read(0x18000), 0x00);
    // Other sectors erase normally.
    bench.setup_command(0x30, 0x10000);
    bench.wait_us(limit);
    EXPECT_EQ(bench.read(0x10000), 0xFF);
}

TEST(ChipFaults, ByteFailsToProgram) {
    for (const char* name : {"AM29F010", "SST39SF010", "W49F002U"}) {
        const ChipModel& model = model_named(name);
        ChipBench bench(model, with_fault("chip-program-fails", 0x0456));
        bench.program_byte(0x0456, 0x00);
        const std::uint64_t start = bench.now_us;
        // The failure shows in two ways. An AMD-style part raises DQ5 at its maximum program time
        // and waits for a reset; the others become ready at the typical time as if all were well,
        // and only reading the byte back shows FFh.
        if (model.family == ChipFamily::AmdEmbedded) {
            EXPECT_EQ(bench.chip.read(0, start + model.program.maximum_us) & TIMEOUT_BIT,
                      TIMEOUT_BIT)
                << name;
            bench.now_us = start + model.program.maximum_us + 10;
            bench.write(0, 0xF0);
        } else {
            EXPECT_FALSE(bench.chip.busy(start + model.program.typical_us)) << name;
            bench.now_us = start + model.program.typical_us;
        }
        EXPECT_EQ(bench.read(0x0456), 0xFF) << name;
        bench.program_byte(0x0457, 0x00);  // its neighbour programs
        bench.wait_us(model.program.maximum_us);
        EXPECT_EQ(bench.read(0x0457), 0x00) << name;
    }
    // On a page part the byte stays erased while the rest of the page is written.
    ChipBench page(model_named("W29C020C"), with_fault("chip-program-fails", 0x4005));
    // The page covers 4000h to 407Fh, so the failing byte is the sixth of 128 and its neighbour
    // 4004h shows that the page write itself took place.
    page.load_page(0x4000, std::vector<std::uint8_t>(128, 0x00));
    page.wait_us(20000);
    EXPECT_EQ(page.read(0x4005), 0xFF);
    EXPECT_EQ(page.read(0x4004), 0x00);
}

TEST(ChipFaults, WeakByteTakesAfterItsFailedPrograms) {
    // A byte part and a page part: the first two programs leave the byte erased, the third takes.
    ChipBench byte_part(
        model_named("SST39SF010"),
        with_fault("chip-program-fails-times", 2, with_fault("chip-program-fails", 0x0456)));
    // With a count of 2 the same program command is given three times, and the reads go FFh, FFh,
    // 12h.
    for (const std::uint8_t expected : {0xFF, 0xFF, 0x12}) {
        byte_part.program_byte(0x0456, 0x12);
        byte_part.wait_us(model_named("SST39SF010").program.maximum_us);
        EXPECT_EQ(byte_part.read(0x0456), expected);
    }
    ChipBench page_part(
        model_named("W29C020C"),
        with_fault("chip-program-fails-times", 1, with_fault("chip-program-fails", 0x4005)));
    // One page load counts as one failed program: with a count of 1 the first load leaves 4005h
    // erased and the second writes it, while 4004h takes both times.
    for (const std::uint8_t expected : {0xFF, 0x00}) {
        page_part.load_page(0x4000, std::vector<std::uint8_t>(128, 0x00));
        page_part.wait_us(20000);
        EXPECT_EQ(page_part.read(0x4005), expected);
        EXPECT_EQ(page_part.read(0x4004), 0x00);
    }
}

TEST(ChipFaults, SlowPartMultipliesBusyTimes) {
    const ChipModel& model = model_named("SST39SF020");
    ChipBench bench(model, with_fault("chip-slow", 5));
    bench.program_byte(0x100, 0x00);
    // Checking the last busy microsecond and the first ready one pins the factor to exactly 5, for
    // the program here and for the chip erase below.
    EXPECT_TRUE(bench.chip.busy(bench.now_us + 5 * model.program.typical_us - 1));
    EXPECT_FALSE(bench.chip.busy(bench.now_us + 5 * model.program.typical_us));
    bench.setup_command(0x10);
    EXPECT_TRUE(bench.chip.busy(bench.now_us + 5 * model.chip_erase.typical_us - 1));
    EXPECT_FALSE(bench.chip.busy(bench.now_us + 5 * model.chip_erase.typical_us));
}

TEST(ChipFaults, TogglesForeverFromTheChosenOperation) {
    const ChipModel& model = model_named("HY29F002T");
    // The value counts operations from 1, so 2 lets the first program end and hangs the second.
    ChipBench bench(model, with_fault("chip-toggles-forever", 2));
    bench.program_byte(0x10, 0x00);
    EXPECT_GE(bench.wait_ready(), 0);  // the first one ends
    bench.program_byte(0x11, 0x00);
    // wait_ready answers -1 when its limit, here 100 seconds, runs out; otherwise it returns the
    // time waited.
    EXPECT_EQ(bench.wait_ready(0, 100'000'000), -1);
    const std::uint8_t status = bench.read(0);
    EXPECT_EQ(status & TIMEOUT_BIT, 0);  // no DQ5, ever
    bench.write(0, 0xF0);                // a reset does not help
    EXPECT_TRUE(bench.chip.busy(bench.now_us));
    // Only a power cycle ends the hang in this test, and the byte programmed before it must still
    // be there.
    bench.chip.power_up(bench.now_us);
    EXPECT_EQ(bench.read(0x10), 0x00);
}

TEST(ChipFaults, StuckBusyAfterReset) {
    ChipBench bench(model_named("SST39SF010"), with_fault("chip-stuck-after-reset"));
    bench.enter_id();
    EXPECT_EQ(bench.read(0), 0xBF);
    // Leaving ID mode is the reset that sets the fault off; the ID entry and read before it work
    // normally.
    bench.exit_id();
    EXPECT_EQ(bench.wait_ready(0, 1'000'000), -1);
    bench.chip.power_up(bench.now_us);
    EXPECT_EQ(bench.read(0), 0xFF);
}

// Busy from power-up: every read answers the status of an erase (DQ7 0, DQ6 toggling from one
// read to the next, wherever it is read) and commands are ignored, here the ID entry; the
// timed form reads the array once its time has passed.
TEST(ChipFaults, AnswersStatusInsteadOfData) {
    for (const char* part : {"SST39SF010", "AM29F010", "W29EE011", "AT29C010A", "V29C51002T"}) {
        SCOPED_TRACE(part);
        ChipBench bench(model_named(part), with_fault("chip-answers-status"));
        const std::uint8_t first = bench.read(0x6000);
        const std::uint8_t second = bench.read(0x6000);
        EXPECT_EQ(first & POLL_BIT, 0);
        EXPECT_EQ((first ^ second) & TOGGLE_BIT, TOGGLE_BIT);
        // The third read is at another address and must still differ from the second in DQ6, so
        // the toggle runs per read and not per address.
        EXPECT_EQ((second ^ bench.read(0x1234)) & TOGGLE_BIT, TOGGLE_BIT);
        bench.enter_id();
        EXPECT_EQ(bench.read(0) & POLL_BIT, 0);
        EXPECT_EQ(bench.wait_ready(0, 1'000'000), -1);
        bench.chip.power_up(bench.now_us);
        // Unlike the two faults above, this one starts again at power-up. The order in which the
        // two reads are evaluated does not matter, since XOR gives the same result either way.
        EXPECT_EQ((bench.read(0x10) ^ bench.read(0x10)) & TOGGLE_BIT, TOGGLE_BIT);
    }
    ChipBench timed(model_named("SST39SF010"), with_fault("chip-answers-status", 50'000));
    EXPECT_NE(timed.read(0) ^ timed.read(0), 0);
    timed.wait_us(50'000);
    EXPECT_EQ(timed.read(0), 0xFF);
    EXPECT_EQ(timed.read(0), 0xFF);
}

TEST(ChipFaults, EarlyDq7ShowsStaleLowBitsOnce) {
    const ChipModel& model = model_named("SST39SF010");
    ChipBench bench(model, with_fault("chip-early-dq7"));
    // Bus cycles of 1 us let the status read fall while the byte is still being programmed.
    bench.cycle_us = 1;
    bench.program_byte(0x200, 0x12);
    const std::uint8_t status = bench.read(0x200);
    bench.wait_us(model.program.typical_us);
    const std::uint8_t first = bench.read(0x200);
    // DQ7 already belongs to the data, 0 for 12h, while the low seven bits repeat the last status
    // read. A tool that polls DQ7 and takes that same read as the data gets a wrong byte; the next
    // read is right.
    EXPECT_EQ(first, (0x12 & 0x80) | (status & 0x7F));
    EXPECT_NE(first, 0x12);
    EXPECT_EQ(bench.read(0x200), 0x12);
}

TEST(ChipFaults, TransientReadFlipsAreSeededAndRare) {
    const ChipModel& model = model_named("SST39SF010");
    const ChipFaults faults = with_fault("chip-read-flips", 20000);  // 2 %
    // Both chips get the same seed, 7, and the same reads, so their flips must match read for
    // read.
    ChipBench a(model, faults, ChipTiming::Typical, 7);
    ChipBench b(model, faults, ChipTiming::Typical, 7);
    int flips = 0;
    for (std::uint32_t i = 0; i < 10000; ++i) {
        const std::uint8_t value = a.read(i);
        EXPECT_EQ(value, b.read(i));
        // The array is blank, so any value but FFh is a flip, and exactly one bit may differ. At 2
        // % about 200 of the 10,000 reads flip; the bounds of 100 and 400 leave room for chance.
        if (value != 0xFF) {
            ++flips;
            EXPECT_EQ(__builtin_popcount(static_cast<unsigned>(value ^ 0xFF)), 1);
        }
    }
    EXPECT_GT(flips, 100);
    EXPECT_LT(flips, 400);
    EXPECT_TRUE(a.all_bytes(0, model.size_bytes, 0xFF));  // the array itself is untouched
}

TEST(ChipFaults, PageCommitsEarlyAfterNBytes) {
    ChipBench bench(model_named("W29C020C"), with_fault("chip-page-commit-after", 40));
    const auto data = pattern(128, 3);
    bench.load_page(0x8000, data);
    bench.wait_us(20000);
    // Of the 128 bytes loaded, the first 40 (8000h to 8027h) are written and the other 88 stay
    // erased.
    EXPECT_TRUE(bench.array_equals(0x8000, std::span(data).first(40)));
    EXPECT_TRUE(bench.all_bytes(0x8000 + 40, 88, 0xFF));
}

TEST(ChipFaults, SdpAlreadyEnabled) {
    for (const char* name : {"W29EE011", "SST29EE010", "AT29C010A"}) {
        ChipBench bench(model_named(name), with_fault("chip-sdp-enabled"));
        EXPECT_TRUE(bench.chip.sdp_enabled()) << name;
        // The last argument leaves out the protection prefix, so the protected part must ignore
        // the load.
        bench.load_page(0x4000, pattern(128, 1), false);
        bench.wait_us(20000);
        EXPECT_TRUE(bench.all_bytes(0x4000, 128, 0xFF)) << name;
        bench.load_page(0x4000, pattern(128, 1));  // with the prefix it writes
        bench.wait_us(20000);
        EXPECT_TRUE(bench.array_equals(0x4000, pattern(128, 1))) << name;
    }
}

TEST(ChipFaults, BootBlockLockedSurvivesEraseAndShowsLocked) {
    const ChipModel& model = model_named("HY29F002T");
    ChipBench bench(model, with_fault("chip-boot-locked"));
    bench.fill(0x00);
    bench.setup_command(0x30, 0x3C000);
    const std::int64_t waited = bench.wait_ready();
    // The status ends far too soon for a real erase, so the readiness alone does not tell that the
    // sector was refused; the data does.
    EXPECT_GE(waited, 100);  // about 100 us of toggling, then back to reading
    EXPECT_LT(waited, 1000);
    EXPECT_TRUE(bench.all_bytes(0x3C000, 0x4000, 0x00));
    bench.setup_command(0x10);
    bench.wait_us(model.chip_erase.maximum_us);
    EXPECT_TRUE(bench.all_bytes(0x3C000, 0x4000, 0x00));
    EXPECT_TRUE(bench.all_bytes(0, 0x3C000, 0xFF));
    bench.enter_id();
    // Lock state is read at offset 2 of the sector asked about: 1 in the locked boot sector at
    // 3C000h, 0 in the one below it.
    EXPECT_EQ(bench.read(0x3C002), 0x01);
    EXPECT_EQ(bench.read(0x38002), 0x00);
}

TEST(ChipFaults, HardwareProtectedSector) {
    // 8123h protects its whole 16 KiB sector, 8000h to BFFFh, so a program at 8000h is refused
    // while one at C000h, in the next sector, takes.
    ChipBench bench(model_named("AM29F010"), with_fault("chip-protected", 0x8123));
    bench.program_byte(0x8000, 0x00);
    bench.wait_us(1000);
    EXPECT_EQ(bench.read(0x8000), 0xFF);
    bench.program_byte(0xC000, 0x00);
    bench.wait_us(1000);
    EXPECT_EQ(bench.read(0xC000), 0x00);
}

TEST(ChipFaults, IgnoresTheThreeByteIdEntry) {
    ChipBench winbond(model_named("W29EE011"), with_fault("chip-ignores-id-entry"));
    // The fill differs from both ids and from a blank array, so a 3Ch at offset 0 can only be
    // array data.
    winbond.fill(0x3C);
    winbond.enter_id();
    EXPECT_EQ(winbond.read(0), 0x3C);  // the probe sees array bytes
    winbond.setup_command(0x60);       // the documented six-byte entry still works
    EXPECT_EQ(winbond.read(0), 0xDA);
    EXPECT_EQ(winbond.read(1), 0xC1);
    ChipBench sst(model_named("SST39SF010"), with_fault("chip-ignores-id-entry"));
    sst.enter_id();
    EXPECT_EQ(sst.read(0), 0xFF);
}

TEST(ChipFaults, WrongIds) {
    // The value packs both ids, maker in the high byte and device in the low one: 1F5Dh gives 1Fh
    // and 5Dh.
    ChipBench bench(model_named("SST39SF010"), with_fault("chip-wrong-id", 0x1F5D));
    bench.enter_id();
    EXPECT_EQ(bench.read(0), 0x1F);
    EXPECT_EQ(bench.read(1), 0x5D);
}

TEST(ChipFaults, RandomUndefinedStatusBits) {
    const ChipModel& model = model_named("SST39SF010");
    ChipBench bench(model, with_fault("chip-random-status"), ChipTiming::Typical, 11);
    // With no time passing per bus cycle, all 64 reads fall inside the chip erase.
    bench.cycle_us = 0;
    bench.setup_command(0x10);
    std::uint8_t seen = 0;
    for (int i = 0; i < 64; ++i) {
        const std::uint8_t status = bench.read(0);
        EXPECT_EQ(status & POLL_BIT, 0);  // the defined bits stay right
        // Collects every bit seen set at least once. DQ0 to DQ5 must all turn up; DQ6 and DQ7 are
        // left out of the mask because they keep their meaning.
        seen |= status;
    }
    EXPECT_EQ(seen & 0x3F, 0x3F);  // DQ5 among them: a tool reading it here is misled
}

TEST(ChipFaults, IdSettleTime) {
    ChipBench bench(model_named("AT29C010A"), with_fault("chip-id-settle", 10000));
    bench.fill(0x77);
    bench.enter_id();
    // The entry is accepted but shows late: array data until the 10,000 us have passed, then the
    // ids without a second entry.
    EXPECT_EQ(bench.read(0), 0x77);
    bench.wait_us(10000);
    EXPECT_EQ(bench.read(0), 0x1F);
    EXPECT_EQ(bench.read(1), 0xD5);
}

TEST(ChipFaults, UnloadedBytesIndeterminate) {
    const ChipFaults faults = with_fault("chip-unloaded-random");
    ChipBench a(model_named("AT29C010A"), faults, ChipTiming::Typical, 5);
    ChipBench b(model_named("AT29C010A"), faults, ChipTiming::Typical, 5);
    // Both benches must get the same steps, since the random fill is compared between them below.
    for (ChipBench* bench : {&a, &b}) {
        bench->load_page(0x4000, pattern(16, 9));
        bench->wait_us(20000);
    }
    EXPECT_TRUE(a.array_equals(0x4000, pattern(16, 9)));
    EXPECT_FALSE(a.all_bytes(0x4010, 112, 0xFF));
    // Equal arrays show that the 112 unloaded bytes come from the seed, so a run can be repeated.
    EXPECT_TRUE(
        std::equal(a.chip.contents().begin(), a.chip.contents().end(), b.chip.contents().begin()));
    // Winbond documents FFh for unloaded bytes: the setting leaves it alone.
    ChipBench winbond(model_named("W29C020C"), faults);
    winbond.load_page(0x4000, pattern(16, 9));
    winbond.wait_us(20000);
    EXPECT_TRUE(winbond.all_bytes(0x4010, 112, 0xFF));
}

TEST(ChipPowerLoss, AnEraseCutShortLeavesTheSectorIndeterminate) {
    const ChipModel& model = model_named("SST39SF010");
    ChipBench bench(model);
    bench.fill(0x00);
    bench.setup_command(0x30, 0x3000);
    // Power returns 100 us into the erase. The sector must then be neither all 00h nor all FFh,
    // the next sector must be untouched, and the erase must not carry on after power-up.
    bench.chip.power_up(bench.now_us + 100);
    EXPECT_FALSE(bench.all_bytes(0x3000, 0x1000, 0x00));
    EXPECT_FALSE(bench.all_bytes(0x3000, 0x1000, 0xFF));
    EXPECT_TRUE(bench.all_bytes(0x4000, 0x1000, 0x00));
    EXPECT_FALSE(bench.chip.busy(bench.now_us + 100));
}

}  // namespace
}  // namespace odflash::sim::test
