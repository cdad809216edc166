// The simulated PC's processor side: which device decodes which port, what time costs, the
// trace lines, memory blocks, files, keys and the process exit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/ide_channel.hpp"
#include "platform/sim/ide_device.hpp"
#include "platform/sim/sim_machine.hpp"
#include "support/file_writing_rules.hpp"
#include "support/process_folder.hpp"

namespace {

using odflash::sim::IdeChannel;
using odflash::sim::IdeDevice;
using odflash::sim::IdeRegister;
using odflash::sim::MachineFaults;
using odflash::sim::ProcessExit;
using odflash::sim::SimConfig;
using odflash::sim::SimMachine;

// Register numbers as a host addresses them, independent of the simulator's own names.
constexpr std::uint16_t SECTOR_NUMBER = 3;
constexpr std::uint16_t CYLINDER_HIGH = 5;

// A device that answers each register with a tag of its own, so a test can tell who decoded a
// port, and remembers the last write.
class TaggedDevice final : public IdeDevice {
  public:
    // Register numbers stay below 8, so tags sixteen apart give answers that cannot overlap: 10h
    // to 17h for one device, 20h to 27h for the other, and neither range meets the status value or
    // a floating FFh.
    explicit TaggedDevice(std::uint8_t tag) : tag_(tag) {}
    // The tag plays no part here. A status read of 50h shows that a device answered, and FFh that
    // none did; which channel it was shows in the tagged registers.
    std::uint8_t status() override { return 0x50; }
    std::uint8_t read_register(IdeRegister reg) override {
        // With tag 10h, sector number (register 3) reads 13h; with tag 20h, device/head (register
        // 6) reads 26h.
        return static_cast<std::uint8_t>(tag_ + static_cast<std::uint8_t>(reg));
    }
    void write_register(IdeRegister reg, std::uint8_t value) override {
        last_register = reg;
        last_value = value;
    }
    void write_command(std::uint8_t command) override { last_command = command; }
    // Multiplying by 101h puts the tag into both bytes, so tag 20h reads as 2020h and a lost or
    // swapped half of the word would show against a byte read.
    std::uint16_t read_data() override { return static_cast<std::uint16_t>(tag_ * 0x101); }
    void write_data(std::uint16_t value) override { last_data = value; }
    void power_up() override {}

    // The starting values differ from what the tests write, so a write that never arrives leaves a
    // record that fails the comparison.
    IdeRegister last_register = IdeRegister::Data;
    std::uint8_t last_value = 0;
    std::uint8_t last_command = 0;
    std::uint16_t last_data = 0;

  private:
    std::uint8_t tag_;
};

// Keeps the trace in memory, where trace() hands it back as a list of lines; nothing goes to a
// file.
SimConfig tracing_config() {
    SimConfig config;
    config.trace_to_memory = true;
    return config;
}

// Both channels carry a device 0 and no device 1. The tests never write device/head first, so they
// also rely on device 0 being the one selected at the start.
class SimMachinePorts : public ::testing::Test {
  protected:
    SimMachinePorts() {
        primary.attach(0, primary_device);
        secondary.attach(0, secondary_device);
        // The machine gets plain pointers to the channels. They are declared before it and so are
        // destroyed after it, which keeps the pointers valid for the machine's whole life; moving
        // the machine above them would break that.
        machine.attach_ide_channel(0, &primary);
        machine.attach_ide_channel(1, &secondary);
    }
    TaggedDevice primary_device{0x10};
    TaggedDevice secondary_device{0x20};
    IdeChannel primary;
    IdeChannel secondary;
    SimMachine machine{tracing_config()};
};

// One row of the decoding table: the port to read, the byte that proves who answered, and the text
// printed when the row fails.
struct ReadRoute {
    std::uint16_t port;
    std::uint8_t expected;
    const char* what;
};

TEST_F(SimMachinePorts, ByteReadsReachTheDeviceThatDecodesThePort) {
    // The expected byte is the device's tag plus the port's offset from its command block: 1F5h is
    // 1F0h + 5, so 10h + 5 = 15h. The FFh rows lie right beside the decoded ranges, where a range
    // one port too wide would let a device answer.
    const ReadRoute routes[] = {
        {0x1F3, 0x13, "primary sector number"},
        {0x1F5, 0x15, "primary cylinder high"},
        {0x1F7, 0x50, "primary status"},
        {0x3F6, 0x50, "primary alternate status"},
        {0x173, 0x23, "secondary sector number"},
        {0x176, 0x26, "secondary device/head"},
        {0x376, 0x50, "secondary alternate status"},
        {0x1F8, 0xFF, "just past the primary command block"},
        {0x16F, 0xFF, "just below the secondary command block"},
        {0x3F7, 0xFF, "the floppy's digital input register is not IDE"},
        {0x377, 0xFF, "nor is its secondary twin"},
        {0x3F5, 0xFF, "below the primary control port"},
        {0x080, 0xFF, "a port nothing decodes"},
        {0xCF8, 0xFF, "a byte at the PCI address port is no configuration access"},
    };
    for (const auto& route : routes) {
        EXPECT_EQ(machine.port_in8(route.port), route.expected) << route.what;
    }
}

TEST_F(SimMachinePorts, WritesReachTheDeviceThatDecodesThePort) {
    machine.port_out8(0x1F0 + SECTOR_NUMBER, 0x5A);
    EXPECT_EQ(primary_device.last_register, IdeRegister::SectorNumber);
    EXPECT_EQ(primary_device.last_value, 0x5A);
    // Another register on the other channel, so neither a fixed register nor a fixed channel could
    // pass both this check and the one before.
    machine.port_out8(0x170 + CYLINDER_HIGH, 0xA5);
    EXPECT_EQ(secondary_device.last_register, IdeRegister::CylinderHigh);
    EXPECT_EQ(secondary_device.last_value, 0xA5);
    // The control port is not part of the command block: its value lands in the device's control
    // byte, which the base class keeps, and not in write_register. The primary's byte staying 0
    // shows that the write reached one channel only.
    machine.port_out8(0x376, 0x02);
    EXPECT_EQ(secondary_device.device_control(), 0x02);
    EXPECT_EQ(primary_device.device_control(), 0x00);
    // A word access at the base goes through write_data and read_data, apart from the byte
    // registers; the two reads below return each device's tag in both halves.
    machine.port_out16(0x1F0, 0x1234);
    EXPECT_EQ(primary_device.last_data, 0x1234);
    EXPECT_EQ(machine.port_in16(0x170), 0x2020);
    EXPECT_EQ(machine.port_in16(0x1F0), 0x1010);
}

// A name in this process's own folder.
std::string own_temp_path(const std::string& name) {
    // A function static, so the folder object is made at the first call and shared by the tests of
    // this process. Tests must therefore pick names that differ from one another.
    static const odflash::test::ProcessFolder folder("odflash-sim-machine");
    return (folder.path() / name).string();
}

TEST(SimMachine, PortsOfAChannelWithoutDevicesFloat) {
    // No channel is attached at all. The reads below give ones across their full width, whether 8,
    // 16 or 32 bits.
    SimMachine machine;
    EXPECT_EQ(machine.port_in8(0x1F7), 0xFF);
    EXPECT_EQ(machine.port_in8(0x3F6), 0xFF);
    EXPECT_EQ(machine.port_in16(0x170), 0xFFFF);
    EXPECT_EQ(machine.port_in32(0x1F0), 0xFFFF'FFFFu);
    machine.port_out8(0x1F7, 0x08);  // nothing there to take it
    EXPECT_EQ(machine.port_in8(0x1F7), 0xFF);
}

TEST(SimMachine, EveryPortAccessCostsTheSettingAndPausesAdvanceTheClock) {
    // Two different settings, so a cost fixed at one microsecond could not pass both rounds.
    for (std::uint32_t cost : {1u, 3u}) {
        SimConfig config;
        config.port_cost_us = cost;
        SimMachine machine(config);
        machine.port_in8(0x1F7);
        machine.port_out8(0x80, 0);  // an access that floats still takes a bus cycle
        machine.port_in16(0x1F0);
        machine.port_out32(0xCF8, 0x8000'0000);
        // Four accesses of mixed width and direction count the same: at a cost of 3 that is 12 us,
        // and the two pauses then bring the clock to 12 + 15,000 = 15,012 us.
        EXPECT_EQ(machine.virtual_time_us(), 4 * cost);
        machine.delay_ms(10);
        machine.delay_ms(5);
        EXPECT_EQ(machine.virtual_time_us(), 4 * cost + 15'000);
        EXPECT_EQ(machine.stats().port_accesses, 4u);
        EXPECT_EQ(machine.stats().pauses, 2u);
        EXPECT_EQ(machine.stats().pause_total_ms, 15u);
    }
}

TEST(SimMachine, TraceHasOneLineOfTheFixedFormatPerEvent) {
    // No channels are attached, so the port reads in the trace show the floating bus: ff for a
    // byte, ffff for a word.
    SimMachine machine(tracing_config());
    machine.port_out8(0x1F6, 0xA0);
    machine.port_in8(0x3F6);
    machine.port_out16(0x1F0, 0x001B);
    machine.port_in16(0x170);
    machine.interrupts_off();
    // A PCI configuration address: bit 31 enables the access, bus 0, then 09h for device 1
    // function 1, then the register. The 09 that pcibios_find_device reports further down is the
    // same device and function byte.
    machine.port_out32(0xCF8, 0x8000'0920);  // the SiS IDE function's register 20h
    machine.port_in32(0xCFC);
    machine.interrupts_on();
    machine.delay_ms(10);
    // The arguments are device ID, vendor ID and index. A hit is traced as status 00, bus 00 and
    // device/function 09.
    machine.pcibios_find_device(0x5513, 0x1039, 0);
    // A device this PC does not have: the line ends after 86h, the PCI BIOS status for device not
    // found, with no bus or device bytes.
    machine.pcibios_find_device(0x1230, 0x8086, 0);
    // The exit must be caught here for the test to go on, and its line must already be in the
    // trace although the call never returns.
    EXPECT_THROW(machine.exit_process(0), ProcessExit);
    const std::vector<std::string> expected = {
        "out8 1f6 a0",
        "in8 3f6 ff",
        "out16 1f0 001b",
        "in16 170 ffff",
        "cli",
        "out32 cf8 80000920",
        "in32 cfc 0000d001",
        "sti",
        "delay 10",
        "pcibios 5513 1039 0 -> 00 00 09",
        "pcibios 1230 8086 0 -> 86",
        "exit 0",
    };
    // Comparing the whole list also catches an extra line, a missing one or a changed order. Port
    // and data values are hex padded to the access width, while delay and exit print decimal.
    EXPECT_EQ(machine.trace(), expected);
}

TEST(SimMachine, TraceIsEmptyUnlessAskedFor) {
    SimMachine machine;
    machine.port_out8(0x1F6, 0xA0);
    machine.delay_ms(2);
    EXPECT_TRUE(machine.trace().empty());
}

TEST(SimMachine, TraceFileHoldsTheSameLines) {
    const std::string path = own_temp_path("sim_machine_trace.txt");
    {
        SimConfig config;
        // Only the path is set, not trace_to_memory: the file is a separate way to ask for a
        // trace.
        config.trace_path = path;
        SimMachine machine(config);
        machine.port_out8(0x1F6, 0xB0);
        machine.delay_ms(20);
        // Leaving this block destroys the machine, so the trace file is finished before the test
        // opens it. 255 - 3 is traced as its decimal value, 252.
        EXPECT_THROW(machine.exit_process(255 - 3), ProcessExit);
    }
    std::FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    std::string text;
    // The character is kept in an int, because EOF must stay distinct from a byte of FFh.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        text.push_back(static_cast<char>(c));
    std::fclose(file);
    EXPECT_EQ(text, "out8 1f6 b0\ndelay 20\nexit 252\n");
}

TEST(SimMachine, TraceFileThatCannotBeCreatedIsReportedAtOnce) {
    SimConfig config;
    config.trace_path = "/nonexistent-directory/trace.txt";
    // The constructor itself throws, so a bad path shows up before any event has been run.
    EXPECT_THROW(SimMachine{config}, std::runtime_error);
}

TEST(SimMachine, ExitThrowsTheLowEightBitsOfTheCode) {
    // Pairs of the code passed in and the status that comes out. 256 + 3 = 259 is 103h, whose low
    // byte is 3; -1 has all bits set, so its low byte is 255.
    const int codes[][2] = {{0, 0}, {1, 1}, {255 - 14, 241}, {256 + 3, 3}, {-1, 255}};
    for (const auto& code : codes) {
        SimMachine machine;
        try {
            machine.exit_process(code[0]);
            // Reached only if exit_process comes back, which it must not do for any code.
            FAIL() << "exit_process returned";
        } catch (const ProcessExit& exit) {
            EXPECT_EQ(exit.status, code[1]) << code[0];
        }
        // The machine outlives the exception and remembers the exit, so a caller can still ask for
        // the status after the catch.
        EXPECT_TRUE(machine.exited());
        EXPECT_EQ(machine.exit_status(), code[1]);
    }
}

TEST(SimMachine, InterruptMaskFollowsCliAndSti) {
    SimMachine machine;
    EXPECT_TRUE(machine.interrupts_enabled());
    machine.interrupts_off();
    EXPECT_FALSE(machine.interrupts_enabled());
    machine.interrupts_on();
    EXPECT_TRUE(machine.interrupts_enabled());
}

TEST(SimMachine, ScriptedKeysWaitUntilTaken) {
    SimConfig config;
    config.keys = "y\r";
    SimMachine machine(config);
    // key_pressed only looks and leaves the key in place; read_key takes the oldest one. The
    // ASSERT keeps read_key from being called with no key waiting.
    ASSERT_TRUE(machine.key_pressed());
    EXPECT_EQ(machine.read_key(), 'y');
    EXPECT_TRUE(machine.key_pressed());
    EXPECT_EQ(machine.read_key(), '\r');
    EXPECT_FALSE(machine.key_pressed());
    // Keys can be added after the script has run dry, and they are found just as the scripted ones
    // were.
    machine.add_keys("q");
    EXPECT_TRUE(machine.key_pressed());
}

// ---- memory ---------------------------------------------------------------------------

TEST(SimMachineBlocks, AllocationStopsAtTheConfiguredCountAndResumesAfterARelease) {
    SimConfig config;
    // This limits the blocks held at one time, not the allocations over the machine's life; the
    // fault in the next test counts the latter.
    config.memory_blocks = 3;
    SimMachine machine(config);
    std::vector<odflash::MemoryBlock> blocks;
    for (int i = 0; i < 3; ++i) blocks.push_back(machine.allocate_block());
    for (const auto& block : blocks) ASSERT_NE(block, nullptr);
    EXPECT_EQ(machine.allocate_block(), nullptr);
    // Frees one of three, leaving two live, so the next request fits again. That request's block
    // is a temporary and goes back at the end of its statement.
    blocks[1].reset();
    EXPECT_EQ(machine.live_block_count(), 2u);
    EXPECT_NE(machine.allocate_block(), nullptr);
}

TEST(SimMachineBlocks, OutOfMemoryAfterNBlocksCountsEveryAllocation) {
    SimConfig config;
    config.faults.out_of_memory_after_blocks = 2;
    SimMachine machine(config);
    odflash::MemoryBlock first = machine.allocate_block();
    ASSERT_NE(first, nullptr);
    // Giving the block back does not lower the fault's count: the second allocation is number two
    // of two, and the third is refused.
    first.reset();
    const odflash::MemoryBlock second = machine.allocate_block();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(machine.allocate_block(), nullptr);  // the third, although only one is live
    // The refused request is not counted as an allocation.
    EXPECT_EQ(machine.blocks_allocated(), 2u);
}

// A block goes back to the machine once, whichever way its handle lets go of it: reset, given
// to another handle (which then owns it), or gone out of scope.
TEST(SimMachineBlocks, EachBlockGoesBackOnceWithItsHandle) {
    SimMachine machine;
    odflash::MemoryBlock kept = machine.allocate_block();
    {
        odflash::MemoryBlock scoped = machine.allocate_block();
        odflash::MemoryBlock moved = machine.allocate_block();
        EXPECT_EQ(machine.live_block_count(), 3u);
        // The move leaves the source handle empty, so the count stays at three, and at the end of
        // the scope only the scoped block goes back: neither moved nor taker has one left.
        odflash::MemoryBlock taker = std::move(moved);
        EXPECT_EQ(machine.live_block_count(), 3u);
        taker.reset();
        taker.reset();  // already empty: nothing more goes back
        EXPECT_EQ(machine.live_block_count(), 2u);
    }
    EXPECT_EQ(machine.live_block_count(), 1u);
    // For a moment two blocks are live, since the new one is allocated before the assignment
    // releases the old. The total of four is the three from before plus this one.
    kept = machine.allocate_block();  // the old block goes back as the new one comes in
    EXPECT_EQ(machine.live_block_count(), 1u);
    EXPECT_EQ(machine.blocks_allocated(), 4u);
}

TEST(SimMachineBlocks, FreshBlocksHoldNoZeroesAndAreWholeBlocks) {
    // The nonzero fill makes code that counts on zeroed memory fail in a test. Looking at the last
    // byte as well as the first ties the check to the full block size.
    SimMachine machine;
    const odflash::MemoryBlock block = machine.allocate_block();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0xDB);
    EXPECT_EQ(block[odflash::BLOCK_SIZE_BYTES - 1], 0xDB);
    block[odflash::BLOCK_SIZE_BYTES - 1] = 0;  // the whole block is writable
}

// ---- files ----------------------------------------------------------------------------

std::string read_all(odflash::TextFile& file) {
    std::string text;
    // The result is an int so that -1 can stand apart from the 256 byte values. It ends the loop
    // at the end of the file and also at a read error; read_failed tells the two apart.
    for (int c = file.read_byte(); c != -1; c = file.read_byte())
        text.push_back(static_cast<char>(c));
    return text;
}

TEST(SimMachineFiles, AddedFilesOpenByTheirDosNameInTextMode) {
    SimMachine machine;
    // The literal is split because a hex escape takes in as many hex digits as follow: joined, the
    // a and f of "after" would become part of the 1A. In text mode the CR is dropped and the 1Ah
    // ends the file, so "after" is never read.
    machine.add_file("images\\fw.hex", std::string_view(":00000001FF\r\n\x1A"
                                                        "after",
                                                        20));
    // Case and the direction of the slash do not matter when a name is looked up.
    const char* names[] = {"IMAGES\\FW.HEX", "images/fw.hex", "Images\\Fw.Hex"};
    for (const char* name : names) {
        const auto file = machine.files().open_text_file(name);
        ASSERT_NE(file, nullptr) << name;
        EXPECT_EQ(read_all(*file), ":00000001FF\n") << name;
    }
    // The folder is part of the name: a file in images is not found by its bare name.
    EXPECT_EQ(machine.files().open_text_file("FW.HEX"), nullptr);
    // The folder is there while a file lies in it; a part of its name is not.
    EXPECT_TRUE(machine.files().file_exists("images"));
    EXPECT_FALSE(machine.files().file_exists("IMAGE"));
    EXPECT_FALSE(machine.files().file_exists("FW.HEX"));
    // Each handle went out of scope at the end of its loop turn, so no file is still open.
    EXPECT_EQ(machine.open_file_count(), 0u);
}

TEST(SimMachineFiles, HostFilesAreOnlyLookedUpWhenEnabled) {
    const std::string path = own_temp_path("sim_machine_host.hex");
    std::FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("AB\r\nCD", out);
    std::fclose(out);

    SimMachine closed;
    // The file exists on the host at this very path, so finding nothing shows that the setting is
    // what decides.
    EXPECT_EQ(closed.files().open_text_file(path), nullptr);

    SimConfig config;
    config.host_files = true;
    SimMachine open(config);
    const auto file = open.files().open_text_file(path);
    ASSERT_NE(file, nullptr);
    // Host files go through the same text mode as files in memory: the CR is gone.
    EXPECT_EQ(read_all(*file), "AB\nCD");
    // A PC whose files are the host's has no folder of its own to add to.
    EXPECT_THROW(open.add_file("FW.HEX", "x"), std::logic_error);
    std::remove(path.c_str());
}

// Another program at work on an open file just before it is read again from its start, on a
// file held in memory and on a host file alike: the first reading gives the file as it was, the
// one after the rewind what the change left, and the folder holds what the change left there.
struct RereadCase {
    // Serves as the test's name suffix and as part of the folder name, so it must be unique and
    // hold only letters, digits and underscores.
    const char* name;
    std::vector<std::string> faults;  // NAME or NAME=VALUE as on odflash-sim's command line
    // As text mode delivers it, without the CRs that the raw file holds.
    std::string second_reading;
    std::vector<std::string> names_after;  // in the folder after the rewind, sorted
};

// The list sits in a function static so that it is built at first use, in time for the suite
// instantiation below, which asks for it during static initialization.
const std::vector<RereadCase>& reread_cases() {
    // The raw file is AB, CR, LF, CDEF: eight bytes numbered 0 to 7. Fault values count these raw
    // bytes, not the text read. Exchanging bytes 1 and 3 gives A, LF, CR, B, which reads as A, LF,
    // B once the CR is dropped. Position 6 would need byte 8, which is past the end. A cut at 5
    // keeps AB, CR, LF and C.
    static const std::vector<RereadCase> cases = {
        // No change: the same bytes again.
        {"none", {}, "AB\nCDEF", {"FW.HEX"}},
        // A copy of itself added at its end.
        {"grows", {"file-grows-before-reread"}, "AB\nCDEFAB\nCDEF", {"FW.HEX"}},
        // Bytes 1 and 3 of the raw file exchanged: B and \n.
        {"changed", {"file-changed-before-reread=1"}, "A\nBCDEF", {"FW.HEX"}},
        // An exchange past the end changes nothing.
        {"changed_past_the_end", {"file-changed-before-reread=6"}, "AB\nCDEF", {"FW.HEX"}},
        {"cut", {"file-cut-before-reread=5"}, "AB\nC", {"FW.HEX"}},
        // Gone from the folder, the open file still reads whole.
        {"renamed", {"file-renamed-before-reread"}, "AB\nCDEF", {"FW.HEX.OLD"}},
        {"removed", {"file-removed-before-reread"}, "AB\nCDEF", {}},
        {"cut_and_removed", {"file-cut-before-reread=2", "file-removed-before-reread"}, "AB", {}},
        // The medium of the second reading fails after two bytes; the first reading is sound.
        {"reread_error", {"file-reread-error=2"}, "AB", {"FW.HEX"}},
    };
    return cases;
}

class SimMachineReread : public ::testing::TestWithParam<RereadCase> {
  protected:
    // Builds the configuration from the case's fault texts by way of the simulator's own fault
    // table, so the cases also exercise the names in that table.
    static SimConfig config_with_faults(bool host_files) {
        SimConfig config;
        config.host_files = host_files;
        for (const std::string& fault : GetParam().faults) {
            // Without an equals sign find returns npos, substr then takes the whole text as the
            // name, and the value is 0. "file-cut-before-reread=5" splits into the name and 5.
            const std::size_t equals = fault.find('=');
            const std::string name = fault.substr(0, equals);
            const std::uint64_t value =
                equals == std::string::npos ? 0 : std::stoull(fault.substr(equals + 1));
            bool found = false;
            for (const auto& row : odflash::sim::machine_fault_rows()) {
                if (row.name != name) continue;
                row.apply(config.faults, value);
                found = true;
            }
            // A misspelt fault fails the test here; otherwise the case would run with no fault
            // set.
            EXPECT_TRUE(found) << name;
        }
        return config;
    }

    static void expect_readings(SimMachine& machine, const std::string& name) {
        const auto file = machine.files().open_text_file(name);
        // An ASSERT in a helper leaves only the helper; the calling test still goes on to compare
        // the folder's names.
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(read_all(*file), "AB\nCDEF");
        // The first reading ended at the true end of the file, even in the case whose medium fails
        // on the second.
        EXPECT_FALSE(file->read_failed());
        ASSERT_TRUE(file->rewind());
        EXPECT_EQ(read_all(*file), GetParam().second_reading);
        // Only once: a third reading finds the file as the change left it.
        ASSERT_TRUE(file->rewind());
        EXPECT_EQ(read_all(*file), GetParam().second_reading);
    }
};

TEST_P(SimMachineReread, TheFileChangesJustBeforeItIsReadAgain) {
    // The same bytes go to both machines, so the two kinds of file are held to identical results.
    const std::string raw = "AB\r\nCDEF";
    SimMachine memory(config_with_faults(false));
    memory.add_file("FW.HEX", raw);
    expect_readings(memory, "FW.HEX");
    EXPECT_EQ(memory.file_names(), GetParam().names_after) << "in memory";

    const std::filesystem::path folder =
        own_temp_path("sim_reread_" + std::string(GetParam().name));
    // Clears whatever a former run left, since a leftover name would show up in the folder listing
    // below.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        // Binary mode, so that CR and LF reach the disk as they are and the byte positions in the
        // faults hold.
        std::FILE* out = std::fopen((folder / "FW.HEX").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(raw.data(), 1, raw.size(), out);
        std::fclose(out);
    }
    SimMachine host(config_with_faults(true));
    expect_readings(host, (folder / "FW.HEX").string());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives its entries in no specified order, while names_after is sorted.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, GetParam().names_after) << "on the host";
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Faults, SimMachineReread, ::testing::ValuesIn(reread_cases()),
                         [](const ::testing::TestParamInfo<RereadCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(SimMachineFiles, OpenFilesAreCountedUntilTheirHandlesGo) {
    SimMachine machine;
    machine.add_file("FW.HEX", "x");
    auto first = machine.files().open_text_file("FW.HEX");
    // One file may be open through two handles at once, and each counts.
    auto second = machine.files().open_text_file("FW.HEX");
    EXPECT_EQ(machine.open_file_count(), 2u);
    first.reset();
    EXPECT_EQ(machine.open_file_count(), 1u);
    // Files being written have a count of their own, so these two do not change the count of files
    // being read.
    auto written = machine.files().create_output_file("NEW.HEX");
    auto log = machine.files().open_append_file("ODFLASH.LOG");
    EXPECT_EQ(machine.open_output_file_count(), 2u);
    // An explicit close leaves the handle; the count drops when the handle goes.
    EXPECT_TRUE(written->close());
    EXPECT_EQ(machine.open_output_file_count(), 2u);
    written.reset();
    log.reset();
    EXPECT_EQ(machine.open_output_file_count(), 0u);
    second.reset();
    EXPECT_EQ(machine.open_file_count(), 0u);
}

TEST(SimMachineFiles, AFileLeftOpenOutlivesThePcSafely) {
    // Declared outside the block so that the handle outlives the machine. The close below runs
    // when the machine's trace, counts and folder are gone, so it must not reach for any of them,
    // even with tracing on.
    odflash::OutputFileHandle file;
    {
        SimConfig config;
        config.trace_to_memory = true;
        SimMachine machine(config);
        file = machine.files().create_output_file("FW.HEX");
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->write(odflash::testing::bytes_of("abc")));
    }
    EXPECT_TRUE(file->close());
}

TEST(SimMachineFiles, WrittenFilesKeepTheRulesInMemory) {
    SimConfig config;
    config.trace_to_memory = true;
    SimMachine memory(config);
    odflash::testing::expect_file_writing_rules(
        memory.files(), "", [&memory](const std::string& name) {
            // file_bytes gives a null pointer for an unknown name, which becomes an empty
            // optional; an existing empty file gives an empty string instead, so the rules can
            // tell the two apart.
            const auto* bytes = memory.file_bytes(name);
            return bytes ? std::optional<std::string>(std::string(bytes->begin(), bytes->end()))
                         : std::nullopt;
        });
    // The rules keep their handles in local variables, so none is left once they return.
    EXPECT_EQ(memory.open_output_file_count(), 0u);
    // The rules ask file_exists before they create the file, so this being the first line also
    // shows that such a question leaves no trace.
    EXPECT_EQ(memory.trace().front(), "file create FW.HEX");
    // A refused rename is traced too, with "failed" at its end. It comes from the step that tries
    // to rename the partial file onto the existing image.
    EXPECT_NE(std::find(memory.trace().begin(), memory.trace().end(),
                        "file rename FW.HEX.PART FW.HEX failed"),
              memory.trace().end());
}

TEST(SimMachineFaults, EveryMachineFaultIsNamedAndDocumented) {
    MachineFaults faults;
    for (const auto& fault : odflash::sim::machine_fault_rows()) {
        EXPECT_FALSE(fault.name.empty());
        EXPECT_FALSE(fault.help.empty()) << fault.name;
        // The rows are applied to one shared object, so the checks below see the combined result:
        // a number arrives as 7, while a yes/no setting simply turns true.
        fault.apply(faults, 7);
    }
    EXPECT_EQ(faults.out_of_memory_after_blocks, 7u);
    EXPECT_EQ(faults.file_read_error_at_byte, 7u);
    EXPECT_TRUE(faults.ide_pull_down);
}

}  // namespace
