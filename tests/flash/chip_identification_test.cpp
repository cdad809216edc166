// Chip identification against every data-sheet chip model of the simulated drive. The models
// know nothing of the tool's table, and the expectations below are written from the parts'
// markings, so a wrong row in the table fails here.

#include "flash/chip_identification.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "download_mode_fixture.hpp"
#include "flash/flash_bus.hpp"
#include "pciide/drive_timing.hpp"

namespace odflash::test {
namespace {

struct Expected {
    std::uint8_t row;
    std::uint16_t program_mode;  // 0 page write, 1 byte program
    std::uint32_t chip_size;
};

// By model name: the row each part must land on.
// clang-format off
const std::map<std::string, Expected> EXPECTED_ROWS = {
    {"W29EE011P", {0, 0, 0x20000}},
    {"W29EE011", {1, 0, 0x20000}},  // answers DAh/C1h like the W29C011A
    {"W29C011A", {1, 0, 0x20000}},
    {"W29C512A", {2, 0, 0x10000}},
    {"AT29C010A", {3, 0, 0x20000}},
    {"MX29F001T", {4, 1, 0x20000}},
    {"MX29F001B", {5, 1, 0x20000}},
    {"SST39SF010", {6, 1, 0x20000}},
    {"SST39SF512", {7, 1, 0x10000}},
    {"V29C51001T", {8, 1, 0x20000}},
    {"V29C51001B", {9, 1, 0x20000}},
    {"AT29LV512", {10, 0, 0x10000}},
    {"AT49F512", {11, 1, 0x10000}},
    {"AT49F001NT", {12, 1, 0x20000}},
    {"AT49F001N", {13, 1, 0x20000}},
    {"AT29C512", {14, 0, 0x10000}},
    {"AM29F010", {15, 1, 0x20000}},
    {"SST29EE010", {16, 0, 0x20000}},
    {"W29C020C", {17, 0, 0x40000}},
    {"SST39SF020", {18, 1, 0x40000}},
    {"SST39VF010", {19, 1, 0x20000}},
    {"SST39VF512", {20, 1, 0x10000}},
    {"PM29F002T", {21, 1, 0x40000}},
    {"HY29F002T", {22, 1, 0x40000}},
    {"W49F002U", {23, 1, 0x40000}},
    {"V29C51002T", {24, 1, 0x20000}},  // the table sizes the 2 Mbit Mosel parts at 128 KiB
    {"V29C51002B", {25, 1, 0x20000}},
    {"SST29EE512", {26, 0, 0x10000}},
    {"A29002T", {27, 1, 0x40000}},
    {"UNKNOWN", {28, 0, 0x80000}},
    {"UNKNOWN_BYTE", {28, 0, 0x80000}},
};
// clang-format on

class IdentifiedPc {
  public:
    explicit IdentifiedPc(DownloadModeSetup setup) : pc(setup) {}

    DownloadModePc pc;
    FlashBus bus{pc.task_file()};
    DriveTiming timing{pc.machine()};
    ChipIdentification identification{bus, pc.task_file(), timing};
};

// The mode as the number the chip table's mode column holds.
int mode_number(ProgramMode mode) {
    return static_cast<int>(mode);
}

// Which IDE timing registers of the SiS 5513 the call changed.
std::uint8_t sis_register(DownloadModePc& pc, std::uint8_t reg) {
    return pc.machine().pci_bus().find_function(0, 0x09)->space[reg];
}

TEST(ChipIdentification, FindsTheRowOfEveryChipModel) {
    for (const sim::ChipModel& model : sim::chip_models()) {
        const std::string name(model.name);
        const auto expected = EXPECTED_ROWS.find(name);
        ASSERT_NE(expected, EXPECTED_ROWS.end()) << "no expectation for the model " << name;
        IdentifiedPc ipc(DownloadModeSetup{.chip = name});
        ASSERT_TRUE(ipc.pc.enter_download_mode()) << name;
        EXPECT_EQ(ipc.identification.identify_flash(), BusResult::Done) << name;
        EXPECT_EQ(ipc.identification.chip_index, expected->second.row) << name;
        EXPECT_EQ(mode_number(ipc.identification.program_mode), expected->second.program_mode)
            << name;
        EXPECT_EQ(ipc.identification.chip().chip_size, expected->second.chip_size) << name;
        EXPECT_EQ(&ipc.identification.chip(), &FLASH_CHIP_TABLE[expected->second.row]) << name;
        // The timing changes for the SST39SF010 alone: the drive is the secondary master, whose
        // PIO 0 timing on the 5513 is 03h, 05h in registers 44h and 45h.
        const Trace trace = ipc.pc.trace_since_mark();
        const bool retuned = name == "SST39SF010";
        EXPECT_EQ(std::count_if(
                      trace.begin(), trace.end(),
                      [](const std::string& line) { return line.rfind("pcibios", 0) == 0; }) > 0,
                  retuned)
            << name;
        EXPECT_EQ(sis_register(ipc.pc, 0x44), retuned ? 0x03 : 0x01) << name;
        EXPECT_EQ(sis_register(ipc.pc, 0x45), retuned ? 0x05 : 0x03) << name;
        // Back in read-array mode: address 0 reads the array again.
        FlashBus check(ipc.pc.task_file());
        ASSERT_EQ(check.read_flash_byte(0x6000), BusResult::Done);
        EXPECT_EQ(check.flash_data, ipc.pc.chip().contents()[0x6000]) << name;
    }
}

TEST(ChipIdentification, ChipsOutsideTheTableGetTheUnknownRow) {
    struct Row {
        const char* ids;
        const char* what;
    };
    for (const Row row : {Row{"06:da", "the codes of row 0 swapped"},
                          Row{"ff:ff", "the codes of the default row, which is never compared"},
                          Row{"bf:00", "a known maker with an unknown device"}}) {
        IdentifiedPc ipc(DownloadModeSetup{.chip = row.ids});
        ASSERT_TRUE(ipc.pc.enter_download_mode()) << row.what;
        ipc.identification.chip_index = 3;
        ipc.identification.program_mode = ProgramMode::ByteProgram;
        EXPECT_EQ(ipc.identification.identify_flash(), BusResult::Done) << row.what;
        EXPECT_EQ(ipc.identification.chip_index, 28) << row.what;
        EXPECT_EQ(mode_number(ipc.identification.program_mode), 0) << row.what;
        EXPECT_EQ(ipc.identification.chip().sector_size, 0u) << row.what;
        EXPECT_EQ(ipc.identification.chip().chip_size, 0x80000u) << row.what;
    }
}

TEST(ChipIdentification, NamesTheUnknownRowBeforeAnyIdentification) {
    IdentifiedPc ipc(DownloadModeSetup{});
    EXPECT_EQ(ipc.identification.chip_index, 28);
    EXPECT_EQ(mode_number(ipc.identification.program_mode), 0);
    EXPECT_EQ(ipc.identification.chip().chip_id, 0xFFFF);
}

// One write cycle and one read cycle on the secondary channel, with the status wait of each.
Trace write_cycle(const char* high, const char* low, const char* data) {
    return {"out8 171 00",
            "out8 172 15",
            std::string("out8 175 ") + high,
            std::string("out8 174 ") + low,
            "in8 177 70",
            std::string("out8 173 ") + data,
            "out8 172 20",
            "out8 172 42",
            "out8 172 01"};
}
Trace read_cycle(const char* low, const char* data) {
    return {"out8 171 00", "out8 172 15", "out8 175 00", std::string("out8 174 ") + low,
            "in8 177 70",  "out8 172 20", "out8 172 08", std::string("in8 173 ") + data};
}

TEST(ChipIdentification, SuccessfulPathIssuesItsCyclesInOrderWithTheTimingCallBeforeTheReset) {
    IdentifiedPc ipc(DownloadModeSetup{.chip = "SST39SF010"});
    ASSERT_TRUE(ipc.pc.enter_download_mode());
    ASSERT_EQ(ipc.identification.identify_flash(), BusResult::Done);
    Trace expected;
    for (const Trace& part :
         {write_cycle("55", "55", "aa"), write_cycle("2a", "aa", "55"),
          write_cycle("55", "55", "90"), read_cycle("00", "bf"), read_cycle("01", "b5")}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    const Trace trace = ipc.pc.trace_since_mark();
    ASSERT_GT(trace.size(), expected.size());
    EXPECT_EQ(Trace(trace.begin(), trace.begin() + static_cast<long>(expected.size())), expected);

    // Then the timing call, all of it PCI, and only then the reset to read mode.
    Trace reset;
    for (const Trace& part : {write_cycle("55", "55", "aa"), write_cycle("2a", "aa", "55"),
                              write_cycle("55", "55", "f0")}) {
        reset.insert(reset.end(), part.begin(), part.end());
    }
    ASSERT_GT(trace.size(), expected.size() + reset.size());
    const Trace between(trace.begin() + static_cast<long>(expected.size()),
                        trace.end() - static_cast<long>(reset.size()));
    EXPECT_EQ(Trace(trace.end() - static_cast<long>(reset.size()), trace.end()), reset);
    ASSERT_FALSE(between.empty());
    EXPECT_EQ(between.front(), "pcibios 1230 8086 0 -> 86");
    for (const std::string& line : between) {
        EXPECT_TRUE(line.rfind("pcibios", 0) == 0 || line == "cli" || line == "sti" ||
                    line.rfind("out32 cf", 0) == 0 || line.rfind("in32 cfc", 0) == 0)
            << line;
    }
    // Secondary master, PIO 0: 44h and 45h, then 4Bh masked with BBh.
    EXPECT_EQ(sis_register(ipc.pc, 0x44), 0x03);
    EXPECT_EQ(sis_register(ipc.pc, 0x45), 0x05);
    EXPECT_EQ(sis_register(ipc.pc, 0x4B), 0xFF & 0xBB);
}

TEST(ChipIdentification, RepeatsTheTimingCallOnEveryIdentification) {
    IdentifiedPc ipc(DownloadModeSetup{.chip = "SST39SF010"});
    ASSERT_TRUE(ipc.pc.enter_download_mode());
    ASSERT_EQ(ipc.identification.identify_flash(), BusResult::Done);
    ASSERT_EQ(ipc.identification.identify_flash(), BusResult::Done);
    const Trace trace = ipc.pc.trace_since_mark();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "pcibios 5513 1039 0 -> 00 00 09"), 2);
}

TEST(ChipIdentification, FailedCyclesEndIdentificationAndLeaveWhatWasAlreadySet) {
    struct Row {
        std::uint64_t good_cycles;  // before the drive drops off the bus
        std::uint8_t chip_index;    // afterwards
        bool retuned;
    };
    // Steps 1 to 3 are cycles 1 to 5; the reset to read mode is cycles 6 to 8. The drive drops
    // off the bus as it ends its last good cycle.
    for (const Row row : {Row{0, 9, false}, Row{2, 9, false}, Row{3, 9, false}, Row{4, 9, false},
                          Row{6, 6, true}, Row{7, 6, true}}) {
        DownloadModeSetup setup{.chip = "SST39SF010"};
        setup.trace = false;  // a failed wait is millions of reads
        setup.drive_faults.vanish_after_cycles = row.good_cycles + 1;
        IdentifiedPc ipc(setup);
        ASSERT_TRUE(ipc.pc.enter_download_mode());
        FlashBus warm_up(ipc.pc.task_file());
        ASSERT_EQ(warm_up.read_flash_byte(0), BusResult::Done);  // cycle 0
        ipc.identification.chip_index = 9;
        ipc.identification.program_mode = ProgramMode::PageWrite;
        EXPECT_EQ(ipc.identification.identify_flash(), BusResult::GaveUp) << row.good_cycles;
        EXPECT_EQ(ipc.identification.chip_index, row.chip_index) << row.good_cycles;
        EXPECT_EQ(mode_number(ipc.identification.program_mode), row.retuned ? 1 : 0)
            << row.good_cycles;
        EXPECT_EQ(sis_register(ipc.pc, 0x44), row.retuned ? 0x03 : 0x01) << row.good_cycles;
    }
}

}  // namespace
}  // namespace odflash::test
