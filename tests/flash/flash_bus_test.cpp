// Flash bus cycles through the drive's download mode on the simulated PC: the exact register
// sequence of each cycle, the JEDEC sequences the chip must recognise, and the stop at the
// first cycle whose status wait gives up.

#include "flash/flash_bus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "atapi/task_file_pacing.hpp"
#include "download_mode_fixture.hpp"

namespace odflash::test {
namespace {

class FlashBusTest : public ::testing::Test {
  protected:
    DownloadModePc pc{DownloadModeSetup{.chip = "SST39SF020"}};  // 256 KiB
    FlashBus bus{pc.task_file()};

    void SetUp() override { ASSERT_TRUE(pc.enter_download_mode()); }

    // One write cycle's lines on the secondary channel, for the JEDEC sequences.
    static Trace write_cycle(const char* features, const char* open, const char* high,
                             const char* low, const char* data, const char* strobe,
                             const char* pulse, const char* end) {
        return {std::string("out8 171 ") + features,
                std::string("out8 172 ") + open,
                std::string("out8 175 ") + high,
                std::string("out8 174 ") + low,
                "in8 177 70",
                std::string("out8 173 ") + data,
                std::string("out8 172 ") + strobe,
                std::string("out8 172 ") + pulse,
                std::string("out8 172 ") + end};
    }
};

// One cycle each on a fresh bus: where the address bits go and the bit-16 flag in every code.
struct SingleCycleCase {
    const char* what;
    bool write;
    std::uint32_t address;
    std::uint8_t data;  // the byte written, or the one the chip holds there
    Trace expected;
};

TEST_F(FlashBusTest, SingleCyclesPlaceTheAddressInItsRegisters) {
    // clang-format off
    const SingleCycleCase cases[] = {
        // bit 16 set: the codes read 95h, A0h, 88h
        {"read 12345h", false, 0x12345, 0xC3,
         {"out8 171 00", "out8 172 95", "out8 175 23", "out8 174 45", "in8 177 70", "out8 172 a0", "out8 172 88", "in8 173 c3"}},
        // bits 17 and 18 in features, bit 16 clear
        {"write 6ABCDh", true, 0x6ABCD, 0x3C,
         {"out8 171 03", "out8 172 15", "out8 175 ab", "out8 174 cd", "in8 177 70", "out8 173 3c", "out8 172 20", "out8 172 42", "out8 172 01"}},
        // every address bit set: the flag in all four codes
        {"write 7FFFFh", true, 0x7FFFF, 0xA5,
         {"out8 171 03", "out8 172 95", "out8 175 ff", "out8 174 ff", "in8 177 70", "out8 173 a5", "out8 172 a0", "out8 172 c2", "out8 172 81"}},
    };
    // clang-format on
    for (const SingleCycleCase& c : cases) {
        pc.mark();
        if (c.write) {
            bus.flash_data = c.data;
            EXPECT_EQ(bus.write_flash_byte(c.address), BusResult::Done) << c.what;
        } else {
            pc.chip().contents()[c.address] = c.data;
            EXPECT_EQ(bus.read_flash_byte(c.address), BusResult::Done) << c.what;
        }
        EXPECT_EQ(bus.flash_data, c.data) << c.what;
        EXPECT_EQ(pc.trace_since_mark(), c.expected) << c.what;
    }
}

TEST_F(FlashBusTest, AddressesFrom80000hArePlacedWithoutTheirHighBits) {
    pc.chip().contents()[0] = 0x11;
    ASSERT_EQ(bus.read_flash_byte(0x80000), BusResult::Done);
    EXPECT_EQ(bus.flash_data, 0x11);
    const Trace high = pc.trace_since_mark();
    pc.mark();
    ASSERT_EQ(bus.read_flash_byte(0), BusResult::Done);
    EXPECT_EQ(high, pc.trace_since_mark());
    EXPECT_EQ(high[0], "out8 171 00");
    EXPECT_EQ(high[1], "out8 172 15");
}

TEST_F(FlashBusTest, ReadCyclesReachEveryRegionOfTheChip) {
    // One byte in each 64 KiB region; the chip only answers the right one if bits 16 and 17
    // travel in the right registers.
    const std::uint32_t addresses[] = {0x00001, 0x1FFFE, 0x2A5A5, 0x3FFFF};
    std::uint8_t value = 0x21;
    for (const std::uint32_t address : addresses) {
        pc.chip().contents()[address] = value++;
    }
    value = 0x21;
    for (const std::uint32_t address : addresses) {
        ASSERT_EQ(bus.read_flash_byte(address), BusResult::Done);
        EXPECT_EQ(bus.flash_data, value++) << std::hex << address;
    }
}

TEST_F(FlashBusTest, AutoselectCommandIsThreeWriteCyclesTheChipAnswers) {
    EXPECT_EQ(bus.send_flash_command(0x90), BusResult::Done);
    EXPECT_EQ(bus.flash_data, 0x90);
    Trace expected;
    for (const Trace& cycle : {write_cycle("00", "15", "55", "55", "aa", "20", "42", "01"),
                               write_cycle("00", "15", "2a", "aa", "55", "20", "42", "01"),
                               write_cycle("00", "15", "55", "55", "90", "20", "42", "01")}) {
        expected.insert(expected.end(), cycle.begin(), cycle.end());
    }
    const Trace trace = pc.trace_since_mark();
    EXPECT_EQ(trace, expected);
    std::size_t writes = 0;
    std::size_t waits = 0;
    for (const std::string& line : trace) {
        writes += line.rfind("out8", 0) == 0 ? 1 : 0;
        waits += line == "in8 177 70" ? 1 : 0;
    }
    EXPECT_EQ(writes, 24u);
    EXPECT_EQ(waits, 3u);
    // The chip took it: autoselect shows the SST39SF020's ids at addresses 0 and 1.
    ASSERT_EQ(bus.read_flash_byte(0), BusResult::Done);
    EXPECT_EQ(bus.flash_data, 0xBF);
    ASSERT_EQ(bus.read_flash_byte(1), BusResult::Done);
    EXPECT_EQ(bus.flash_data, 0xB6);
}

TEST_F(FlashBusTest, SectorCommandPutsTheDataAtTheWholeAddress) {
    ASSERT_EQ(bus.send_flash_command(0x80), BusResult::Done);
    pc.mark();
    EXPECT_EQ(bus.send_sector_command(0x3F000, 0x30), BusResult::Done);
    Trace expected;
    for (const Trace& cycle : {write_cycle("00", "15", "55", "55", "aa", "20", "42", "01"),
                               write_cycle("00", "15", "2a", "aa", "55", "20", "42", "01"),
                               write_cycle("01", "95", "f0", "00", "30", "a0", "c2", "81")}) {
        expected.insert(expected.end(), cycle.begin(), cycle.end());
    }
    EXPECT_EQ(pc.trace_since_mark(), expected);
    // The six cycles are the JEDEC sector erase: once it is done, that 4 KiB sector is blank and
    // its neighbour is not.
    pc.chip().contents()[0x3EFFF] = 0x00;
    pc.machine().delay_ms(100);
    ASSERT_EQ(bus.read_flash_byte(0x3F123), BusResult::Done);
    EXPECT_EQ(bus.flash_data, 0xFF);
    ASSERT_EQ(bus.read_flash_byte(0x3EFFF), BusResult::Done);
    EXPECT_EQ(bus.flash_data, 0x00);
}

TEST_F(FlashBusTest, ProgramCommandAndWriteStoreAByte) {
    pc.chip().contents()[0x2A5A5] = 0xFF;
    ASSERT_EQ(bus.send_flash_command(0xA0), BusResult::Done);
    bus.flash_data = 0x5E;
    ASSERT_EQ(bus.write_flash_byte(0x2A5A5), BusResult::Done);
    pc.machine().delay_ms(1);
    ASSERT_EQ(bus.read_flash_byte(0x2A5A5), BusResult::Done);
    EXPECT_EQ(bus.flash_data, 0x5E);
}

// ---- a whole range ----

TEST_F(FlashBusTest, ReadRangeAcrossARegionBoundaryRewritesFeaturesThere) {
    pc.chip().contents()[0x1FFFE] = 0x5A;
    pc.chip().contents()[0x1FFFF] = 0xA5;
    pc.chip().contents()[0x20000] = 0x3C;
    bus.flash_data = 0x77;
    std::array<std::uint8_t, 3> out{};
    EXPECT_EQ(bus.read_range(0x1FFFE, out), 3u);
    EXPECT_EQ(out, (std::array<std::uint8_t, 3>{0x5A, 0xA5, 0x3C}));
    // Plain read cycles: features once for 1FFFEh and 1FFFFh, again where bit 17 changes.
    EXPECT_EQ(pc.trace_since_mark(),
              (Trace{"out8 171 00", "out8 172 95", "out8 175 ff", "out8 174 fe", "in8 177 70",
                     "out8 172 a0", "out8 172 88", "in8 173 5a",  "out8 172 95", "out8 175 ff",
                     "out8 174 ff", "in8 177 70",  "out8 172 a0", "out8 172 88", "in8 173 a5",
                     "out8 171 01", "out8 172 15", "out8 175 00", "out8 174 00", "in8 177 70",
                     "out8 172 20", "out8 172 08", "in8 173 3c"}));
    EXPECT_EQ(bus.flash_data, 0x77);
}

TEST(FlashBusRange, ReadsEveryByteOfTheChipAndMirrorsAbove) {
    // Untraced: a quarter of a million cycles. 512 KiB from 40000h: the bus drops bit 19, and
    // the 256 KiB part answers every address modulo its size.
    DownloadModePc pc(DownloadModeSetup{.chip = "SST39SF020", .trace = false});
    ASSERT_TRUE(pc.enter_download_mode());
    FlashBus bus(pc.task_file());
    std::span<std::uint8_t> contents = pc.chip().contents();
    ASSERT_EQ(contents.size(), 0x40000u);
    for (std::size_t k = 0; k < contents.size(); ++k) {
        contents[k] = static_cast<std::uint8_t>(k * 7 + (k >> 8) + (k >> 16));
    }
    std::vector<std::uint8_t> out(0x80000);
    EXPECT_EQ(bus.read_range(0x40000, out), out.size());
    std::vector<std::uint8_t> expected;
    for (int pass = 0; pass < 2; ++pass) {
        expected.insert(expected.end(), contents.begin(), contents.end());
    }
    EXPECT_TRUE(out == expected);
    // Nothing but reads reached the chip: it still holds what it held.
    EXPECT_TRUE(std::equal(contents.begin(), contents.end(), expected.begin()));
}

// ---- failures: the status wait gives up ----

class FlashBusFailureTest : public ::testing::Test {
  protected:
    // Untraced: a failed wait is millions of status reads.
    static DownloadModeSetup vanishing_after(std::uint64_t cycles) {
        DownloadModeSetup setup;
        setup.trace = false;
        setup.drive_faults.vanish_after_cycles = cycles;
        return setup;
    }

    static std::uint64_t accesses(DownloadModePc& pc) { return pc.machine().stats().port_accesses; }
};

TEST_F(FlashBusFailureTest, ReadStopsAfterTheFailedWaitAndKeepsFlashData) {
    DownloadModePc pc(vanishing_after(1));
    ASSERT_TRUE(pc.enter_download_mode());
    FlashBus bus(pc.task_file());
    bus.flash_data = 0x77;
    ASSERT_EQ(bus.write_flash_byte(0x100),
              BusResult::Done);  // the drive drops off the bus after this cycle
    const std::uint64_t before = accesses(pc);
    EXPECT_EQ(bus.read_flash_byte(0x101), BusResult::GaveUp);
    // The four placement writes, then every status read of the wait; no code, no data read.
    EXPECT_EQ(accesses(pc) - before, 4 + WAIT_STATUS_READ_LIMIT);
    EXPECT_EQ(bus.flash_data, 0x77);
}

TEST_F(FlashBusFailureTest, WriteStopsAfterTheFailedWait) {
    DownloadModePc pc(vanishing_after(1));
    ASSERT_TRUE(pc.enter_download_mode());
    FlashBus bus(pc.task_file());
    bus.flash_data = 0x12;
    ASSERT_EQ(bus.write_flash_byte(0x100), BusResult::Done);
    const std::uint64_t before = accesses(pc);
    EXPECT_EQ(bus.write_flash_byte(0x101), BusResult::GaveUp);
    EXPECT_EQ(accesses(pc) - before, 4 + WAIT_STATUS_READ_LIMIT);
    EXPECT_EQ(bus.flash_data, 0x12);
}

TEST_F(FlashBusFailureTest, CommandsEndAtTheFirstFailedCycle) {
    struct Row {
        std::uint64_t good_cycles;  // of the command, before the drive drops off the bus
        std::uint8_t flash_data;    // the byte of the failed cycle, stored before it
    };
    for (const Row row : {Row{0, 0xAA}, Row{1, 0x55}, Row{2, 0x90}}) {
        DownloadModePc pc(vanishing_after(1 + row.good_cycles));
        ASSERT_TRUE(pc.enter_download_mode());
        FlashBus bus(pc.task_file());
        ASSERT_EQ(bus.read_flash_byte(0), BusResult::Done);
        const std::uint64_t before = accesses(pc);
        EXPECT_EQ(bus.send_flash_command(0x90), BusResult::GaveUp) << row.good_cycles;
        EXPECT_EQ(bus.flash_data, row.flash_data) << row.good_cycles;
        // Nine accesses for each good cycle, then four writes and the wait of the failed one.
        EXPECT_EQ(accesses(pc) - before, 9 * row.good_cycles + 4 + WAIT_STATUS_READ_LIMIT)
            << row.good_cycles;
    }
}

TEST_F(FlashBusFailureTest, SectorCommandEndsAtTheFirstFailedCycle) {
    DownloadModePc pc(vanishing_after(2));
    ASSERT_TRUE(pc.enter_download_mode());
    FlashBus bus(pc.task_file());
    const std::uint64_t before = accesses(pc);
    EXPECT_EQ(bus.send_sector_command(0x1000, 0x30), BusResult::GaveUp);
    EXPECT_EQ(bus.flash_data, 0x30);
    EXPECT_EQ(accesses(pc) - before, 9 * 2 + 4 + WAIT_STATUS_READ_LIMIT);
}

TEST_F(FlashBusFailureTest, ReadRangeStopsAtTheFirstFailedWait) {
    DownloadModePc pc(vanishing_after(1 + 5));
    ASSERT_TRUE(pc.enter_download_mode());
    FlashBus bus(pc.task_file());
    ASSERT_EQ(bus.read_flash_byte(0), BusResult::Done);
    for (std::uint32_t k = 0; k < 16; ++k) {
        pc.chip().contents()[0x100 + k] = static_cast<std::uint8_t>(0xC0 + k);
    }
    std::array<std::uint8_t, 16> out{};
    out.fill(0xEE);
    const std::uint64_t before = accesses(pc);
    EXPECT_EQ(bus.read_range(0x100, out), 5u);
    for (std::uint32_t k = 0; k < 16; ++k) {
        EXPECT_EQ(out[k], k < 5 ? 0xC0 + k : 0xEE) << k;
    }
    // Features once, seven accesses for each good read, then the opening of the sixth and
    // its wait; nothing after it.
    EXPECT_EQ(accesses(pc) - before, 1 + 7 * 5 + 3 + WAIT_STATUS_READ_LIMIT);
}

}  // namespace
}  // namespace odflash::test
