// LinuxMachine with its ports replaced by a recorder: which accesses reach the IDE ports, which
// go to the kernel's PCI config files and which float; the keyboard, the delay, the blocks and
// the exit with the final screen.

#include "platform/linux/linux_machine.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace odflash {
namespace {

// Runs a LinuxMachine on inputs the tests control: a recorder for the ports, a pipe for the
// keyboard, a regular file for the display and a small sys tree holding one PCI function. The
// fixture prepares them, and a test builds its machine from ports_ and setup_. Results are then
// read from the machine's answers, from the recorder's ordered list or from the display file. The
// exit tests build the machine in a child process, and the parent checks its status, its standard
// error and the display file it left.
struct PortAccess {
    char kind;  // 'i' in, 'o' out
    int bits;
    std::uint16_t port;
    std::uint32_t value;
    // Lets whole vectors of accesses be compared, so an extra, missing or reordered access fails
    // the test.
    bool operator==(const PortAccess&) const = default;
};

// Reads answer with a fixed value for each width. None of them is all ones, so a recorded answer
// cannot be mistaken for a floating port.
class RecordingPorts final : public PortIo {
  public:
    std::uint8_t in8(std::uint16_t port) override {
        return static_cast<std::uint8_t>(record('i', 8, port, 0x58));
    }
    std::uint16_t in16(std::uint16_t port) override {
        return static_cast<std::uint16_t>(record('i', 16, port, 0x1234));
    }
    std::uint32_t in32(std::uint16_t port) override { return record('i', 32, port, 0x89AB'CDEF); }
    void out8(std::uint16_t port, std::uint8_t value) override { record('o', 8, port, value); }
    void out16(std::uint16_t port, std::uint16_t value) override { record('o', 16, port, value); }
    void out32(std::uint16_t port, std::uint32_t value) override { record('o', 32, port, value); }

    std::vector<PortAccess> accesses;

  private:
    // Returns the value it logs, so a read records and answers in one step: in8(0x3F6) logs {'i',
    // 8, 0x3F6, 0x58} and yields 0x58. The write methods drop the result.
    std::uint32_t record(char kind, int bits, std::uint16_t port, std::uint32_t value) {
        accesses.push_back({kind, bits, port, value});
        return value;
    }
};

class LinuxMachineTest : public testing::Test {
  protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("odflash-machine-" +
                 std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(root_);
        // Device 1, function 1 on bus 0, which packs into the device-function byte as 1 * 8 + 1 =
        // 09h.
        const auto function = root_ / "sys/bus/pci/devices/0000:00:01.1";
        std::filesystem::create_directories(function);
        std::vector<char> config(256, 0);
        // PCI configuration space is little-endian: 86 80 is vendor 8086h and 10 70 is device
        // 7010h, so the first doubleword reads 70108086h.
        config[0] = static_cast<char>(0x86);
        config[1] = static_cast<char>(0x80);
        config[2] = static_cast<char>(0x10);
        config[3] = static_cast<char>(0x70);
        std::ofstream(function / "config", std::ios::binary).write(config.data(), 256);
        // The machine gets the read end, element 0; a test types by writing to element 1.
        ASSERT_EQ(pipe(keyboard_), 0);
        display_path_ = root_ / "display";
        display_fd_ = ::open(display_path_.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
        ASSERT_GE(display_fd_, 0);
        setup_ = LinuxMachineSetup{keyboard_[0], display_fd_, root_ / "sys"};
    }
    void TearDown() override {
        ::close(keyboard_[0]);
        // A test that closes the write end itself sets it to -1, which keeps the same descriptor
        // number from being closed twice.
        if (keyboard_[1] >= 0) {
            ::close(keyboard_[1]);
        }
        ::close(display_fd_);
        std::filesystem::remove_all(root_);
    }
    // Opens the file anew by its path, so reading starts at the beginning wherever display_fd_
    // stands. A file that cannot be opened gives an empty text, and at most 64 KiB is read.
    std::string display_text() const {
        std::string text(64 * 1024, '\0');
        std::FILE* file = std::fopen(display_path_.c_str(), "rb");
        text.resize(file ? std::fread(text.data(), 1, text.size(), file) : 0);
        if (file) {
            std::fclose(file);
        }
        return text;
    }

    std::filesystem::path root_;
    std::filesystem::path display_path_;
    int keyboard_[2] = {-1, -1};
    int display_fd_ = -1;
    LinuxMachineSetup setup_;
    RecordingPorts ports_;
};

TEST_F(LinuxMachineTest, IdePortsGoStraightToTheInstructionsInOrder) {
    LinuxMachine machine(ports_, setup_);
    machine.port_out8(0x1F6, 0xB0);
    machine.port_out8(0x1F7, 0x08);
    EXPECT_EQ(machine.port_in8(0x3F6), 0x58);
    machine.port_out16(0x170, 0x001B);
    EXPECT_EQ(machine.port_in16(0x170), 0x1234);
    EXPECT_EQ(machine.port_in8(0x376), 0x58);
    EXPECT_EQ(machine.port_in8(0x177), 0x58);
    const std::vector<PortAccess> expected = {{'o', 8, 0x1F6, 0xB0},    {'o', 8, 0x1F7, 0x08},
                                              {'i', 8, 0x3F6, 0x58},    {'o', 16, 0x170, 0x1B},
                                              {'i', 16, 0x170, 0x1234}, {'i', 8, 0x376, 0x58},
                                              {'i', 8, 0x177, 0x58}};
    EXPECT_EQ(ports_.accesses, expected);
}

TEST_F(LinuxMachineTest, PciConfigurationNeverReachesThePorts) {
    LinuxMachine machine(ports_, setup_);
    machine.interrupts_off();
    // Bit 31 enables the access and bits 8 to 15 hold the device-function byte, so 80000900h
    // selects function 09h, register 0: the config file made in SetUp.
    machine.port_out32(0x0CF8, 0x8000'0900u);
    EXPECT_EQ(machine.port_in32(0x0CFC), 0x7010'8086u);
    machine.interrupts_on();
    machine.port_out32(0x0CF8, 0x8000'0940u);
    machine.port_out32(0x0CFC, 0xA307'A307u);
    EXPECT_EQ(machine.port_in32(0x0CFC), 0xA307'A307u);
    // Port 0CFDh is the second byte of the data window. A307A307h is stored as 07 A3 07 A3, so
    // offset 1 gives A3h.
    EXPECT_EQ(machine.port_in8(0x0CFD), 0xA3);
    EXPECT_TRUE(ports_.accesses.empty());
    const PciFindResult found = machine.pcibios_find_device(0x7010, 0x8086, 0);
    EXPECT_EQ(found.status, PCIBIOS_SUCCESSFUL);
    EXPECT_EQ(found.device_function, 0x09);
}

TEST_F(LinuxMachineTest, PortsOutsideTheIdeBlocksFloat) {
    LinuxMachine machine(ports_, setup_);
    EXPECT_EQ(machine.port_in8(0x3F7), 0xFF);  // the floppy's register beside 3F6h
    EXPECT_EQ(machine.port_in8(0x1F8), 0xFF);
    EXPECT_EQ(machine.port_in16(0x080), 0xFFFF);
    // A doubleword at 16Fh spans 16Fh to 172h. Though it overlaps the IDE block at 170h, the whole
    // access floats; the writes at 3F5h and 1EFh straddle an edge in the same way.
    EXPECT_EQ(machine.port_in32(0x16F), 0xFFFF'FFFFu);
    machine.port_out8(0x080, 0x12);
    machine.port_out8(0x377, 0x12);
    machine.port_out16(0x3F5, 0x12);
    machine.port_out32(0x1EF, 0x12);
    EXPECT_TRUE(ports_.accesses.empty());
}

TEST_F(LinuxMachineTest, KeystrokesIncludingCtrlCArriveOneByOne) {
    LinuxMachine machine(ports_, setup_);
    // The pipe is empty but its write end is open, so the question must be answered without
    // waiting for input.
    EXPECT_FALSE(machine.key_pressed());
    ASSERT_EQ(write(keyboard_[1], "\x03q", 2), 2);
    ASSERT_TRUE(machine.key_pressed());
    EXPECT_TRUE(machine.key_pressed());  // asking again takes nothing
    EXPECT_EQ(machine.read_key(), 0x03);
    ASSERT_TRUE(machine.key_pressed());
    EXPECT_EQ(machine.read_key(), 'q');
    EXPECT_FALSE(machine.key_pressed());
    ::close(keyboard_[1]);
    keyboard_[1] = -1;
    // Once the write end is closed, the pipe polls as ready although a read yields no bytes.
    // Readiness alone therefore does not mean a key, and the second call checks that the answer
    // stays the same.
    EXPECT_FALSE(machine.key_pressed());  // the end of the input is not a keystroke
    EXPECT_FALSE(machine.key_pressed());
}

TEST_F(LinuxMachineTest, DelayLastsAtLeastItsCount) {
    LinuxMachine machine(ports_, setup_);
    for (const std::uint16_t milliseconds : {2, 15}) {
        const auto start = std::chrono::steady_clock::now();
        machine.delay_ms(milliseconds);
        // Only the lower bound is checked, because the scheduler may wake the process later than
        // asked. The steady clock is not moved by changes to the system time.
        EXPECT_GE(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(milliseconds));
    }
}

TEST_F(LinuxMachineTest, BlocksAreWritableAndDistinct) {
    LinuxMachine machine(ports_, setup_);
    MemoryBlock first = machine.allocate_block();
    MemoryBlock second = machine.allocate_block();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    first[0] = 1;
    first[BLOCK_SIZE_BYTES - 1] = 2;
    second[0] = 3;
    // Shared memory would change the sum: were both blocks the same, first[0] would hold 3 and the
    // total would be 8.
    EXPECT_EQ(first[0] + first[BLOCK_SIZE_BYTES - 1] + second[0], 6);
}

TEST_F(LinuxMachineTest, OpensTextFilesInDosTextMode) {
    const auto image = root_ / "FW.HEX";
    // The literal is split because a hex escape takes every hex digit that follows, and B is one.
    // Byte 1Ah ends a DOS text, so B is not delivered, and CR LF arrives as a single LF.
    std::ofstream(image, std::ios::binary) << ":00\r\nA\x1a"
                                              "B";
    LinuxMachine machine(ports_, setup_);
    const TextFileHandle file = machine.files().open_text_file(image.string());
    ASSERT_NE(file, nullptr);
    std::string read;
    for (int byte = file->read_byte(); byte >= 0; byte = file->read_byte()) {
        read += static_cast<char>(byte);
    }
    EXPECT_EQ(read, ":00\nA");
    EXPECT_EQ(machine.files().open_text_file((root_ / "MISSING.HEX").string()), nullptr);
}

using LinuxMachineExitTest = LinuxMachineTest;

// The exit status is the code's low byte, and a display that is no terminal gets the final
// screen once as text.
TEST_F(LinuxMachineExitTest, ExitShowsTheFinalScreenAndKeepsTheLowByte) {
    // The block runs in a child process, so the exit does not end the test program. The code is
    // 1FEh, whose low byte FEh is 254.
    EXPECT_EXIT(
        {
            LinuxMachine machine(ports_, setup_);
            machine.console_goto(3, 2);
            machine.console_print("fail to initial IDE port, check the IDE port!");
            machine.exit_process(0x100 + 254);
        },
        testing::ExitedWithCode(254), "");
    const std::string text = display_text();
    // One line feed for each row of a 25-row screen.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25) << text;
    // Positions count from 1: column 3 of row 2 comes out as one line feed and two blanks before
    // the text.
    EXPECT_NE(text.find("\n  fail to initial IDE port, check the IDE port!"), std::string::npos)
        << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// The line the program's main hands the machine is asked for at the exit and goes to standard
// error, once the final screen is shown; when it has none, nothing does.
TEST_F(LinuxMachineExitTest, TheClosingLineAloneGoesToStandardError) {
    // The pattern is anchored at both ends, so screen text reaching standard error would fail it
    // as well.
    EXPECT_EXIT(
        {
            LinuxMachine machine(ports_, setup_, [] {
                return std::optional<std::string>("odflash: the state of the drive");
            });
            machine.console_print("on the screen only");
            machine.exit_process(9);
        },
        testing::ExitedWithCode(9), "^odflash: the state of the drive\n$");
    EXPECT_EXIT(
        {
            LinuxMachine machine(ports_, setup_, [] { return std::optional<std::string>(); });
            machine.exit_process(0);
        },
        testing::ExitedWithCode(0), "^$");
    EXPECT_NE(display_text().find("on the screen only"), std::string::npos);
}

}  // namespace
}  // namespace odflash
