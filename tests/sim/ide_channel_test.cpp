// The bus rules of a channel, seen through the PC's ports: floating lines, device 0 standing in
// for an absent device 1, selection by the DEV bit, and writes dropped while the selected device
// is busy or asks for data.

#include <gtest/gtest.h>

#include "ide_test_host.hpp"
#include "platform/sim/busy_device.hpp"
#include "platform/sim/cdrom_drive.hpp"
#include "platform/sim/hard_disk.hpp"

namespace {

using namespace ide_test;
using odflash::sim::BusyDevice;
using odflash::sim::CdromDrive;
using odflash::sim::CdromSettings;
using odflash::sim::FloatingBus;
using odflash::sim::HardDisk;
using odflash::sim::HardDiskSettings;
using odflash::sim::IdeChannel;

struct FloatCase {
    FloatingBus floating;
    std::uint8_t device_head;  // which slot of the empty channel is selected
    std::uint8_t byte;         // every 8-bit register
    std::uint16_t word;        // the data register
};

class EmptyChannel : public testing::TestWithParam<FloatCase> {};

TEST_P(EmptyChannel, EveryRegisterFloats) {
    const FloatCase c = GetParam();
    Pc pc(c.floating);
    for (const std::uint16_t base : {PRIMARY_BASE, SECONDARY_BASE}) {
        Host host(pc, base);
        host.select(c.device_head);
        for (const std::uint16_t reg : {ERROR, SECTOR_COUNT, SECTOR_NUMBER, CYLINDER_LOW,
                                        CYLINDER_HIGH, DEVICE_HEAD, STATUS, ALT_STATUS}) {
            EXPECT_EQ(host.in(reg), c.byte) << "base " << base << " register " << reg;
        }
        EXPECT_EQ(host.in_data(), c.word);
        host.out(COMMAND, CMD_DEVICE_RESET);
        EXPECT_EQ(host.alt_status(), c.byte);
    }
}

INSTANTIATE_TEST_SUITE_P(Floating, EmptyChannel,
                         testing::Values(
                             // Lines float high: BSY reads set for ever.
                             FloatCase{FloatingBus::AllOnes, SELECT_DEVICE_0, 0xFF, 0xFFFF},
                             FloatCase{FloatingBus::AllOnes, SELECT_DEVICE_1, 0xFF, 0xFFFF},
                             // The DD7 pull-down: BSY reads clear, the other lines still float.
                             FloatCase{FloatingBus::Dd7PullDown, SELECT_DEVICE_0, 0x7F, 0xFF7F},
                             FloatCase{FloatingBus::Dd7PullDown, SELECT_DEVICE_1, 0x7F, 0xFF7F}));

class ChannelWithOneDrive : public testing::Test {
  protected:
    ChannelWithOneDrive() { pc.primary.attach(0, drive); }

    Pc pc;
    CdromSettings settings{.timing = {.reset_busy_us = 1000}};
    CdromDrive drive{pc.clock(), settings};
    Host host{pc, PRIMARY_BASE};
};

TEST_F(ChannelWithOneDrive, Device0AnswersForAbsentDevice1WithWhatWasWritten) {
    host.select(SELECT_DEVICE_1);
    EXPECT_EQ(host.in(STATUS), 0x00);
    EXPECT_EQ(host.alt_status(), 0x00);
    const std::uint8_t values[] = {0x11, 0x22, 0x33, 0x44, 0x55};
    const std::uint16_t regs[] = {FEATURES, SECTOR_COUNT, SECTOR_NUMBER, CYLINDER_LOW,
                                  CYLINDER_HIGH};
    for (std::size_t i = 0; i < 5; ++i) {
        host.out(regs[i], values[i]);
    }
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(host.in(regs[i]), values[i]) << "register " << regs[i];
    }
    EXPECT_EQ(host.in(DEVICE_HEAD), SELECT_DEVICE_1);
}

TEST_F(ChannelWithOneDrive, CommandsForAbsentDevice1AreIgnored) {
    host.select(SELECT_DEVICE_1);
    host.out(COMMAND, CMD_DEVICE_RESET);
    EXPECT_EQ(host.alt_status(), 0x00);
    host.out(COMMAND, CMD_PACKET);
    EXPECT_EQ(host.alt_status(), 0x00);
    // Device 0 saw neither: it is not resetting and no packet is pending.
    host.select(SELECT_DEVICE_0);
    EXPECT_EQ(host.alt_status() & (ST_BSY | ST_DRQ), 0);
    const PacketRun run = host.packet(inquiry_cdb(36));
    EXPECT_TRUE(run.packet_requested);
    EXPECT_EQ(run.data.size(), 36u);
}

TEST_F(ChannelWithOneDrive, Device1AloneLeavesDevice0Floating) {
    pc.primary.detach(0);
    pc.primary.attach(1, drive);
    host.select(SELECT_DEVICE_0);
    EXPECT_EQ(host.alt_status(), 0xFF);
    host.select(SELECT_DEVICE_1);
    EXPECT_EQ(host.in(CYLINDER_HIGH), 0xEB);  // the packet signature of the drive itself
}

TEST_F(ChannelWithOneDrive, WritesAreDroppedWhileBusyExceptDeviceReset) {
    host.out(COMMAND, CMD_DEVICE_RESET);
    ASSERT_EQ(host.alt_status() & ST_BSY, ST_BSY);
    host.out(SECTOR_NUMBER, 0x77);        // dropped: the drive is busy
    host.select(SELECT_DEVICE_1);         // dropped too: the selection stays
    host.out(COMMAND, CMD_DEVICE_RESET);  // taken: it restarts the reset
    pc.wait_us(600);
    EXPECT_EQ(host.alt_status() & ST_BSY, ST_BSY) << "the second reset restarted the busy time";
    ASSERT_TRUE(host.wait_not_busy());
    EXPECT_EQ(host.in(DEVICE_HEAD)&0x10, 0) << "device 0 still selected";
    EXPECT_EQ(host.in(SECTOR_NUMBER), 0x01);
}

TEST_F(ChannelWithOneDrive, WritesAreDroppedWhileTheDriveAsksForTheCommandPacket) {
    host.reset();
    host.out(CYLINDER_LOW, 0);
    host.out(CYLINDER_HIGH, 0);
    host.out(COMMAND, CMD_PACKET);
    ASSERT_TRUE(host.wait_for([](std::uint8_t s) { return (s & ST_DRQ) != 0; }));
    host.select(SELECT_DEVICE_1);
    host.out(COMMAND, 0xEC);
    EXPECT_EQ(host.alt_status(), ST_DRDY | ST_DSC | ST_DRQ) << "still device 0, still waiting";
    // A reset is the way out of a pending packet.
    EXPECT_EQ(host.reset(), 0x00);
    EXPECT_EQ(host.in(SECTOR_COUNT), 0x01);
}

TEST_F(ChannelWithOneDrive, OnlyTheDataRegisterIsSixteenBitsWide) {
    host.reset();
    // A word read of an 8-bit register gets the register on the low lines; the high ones float.
    EXPECT_EQ(pc.machine.port_in16(PRIMARY_BASE + CYLINDER_HIGH), 0xFFEB);
    pc.machine.port_out16(PRIMARY_BASE + SECTOR_NUMBER, 0x1234);
    EXPECT_EQ(host.in(SECTOR_NUMBER), 0x34);
}

// A CD drive as device 0 and an ATA hard disk as device 1 on the channel at base. Each shows its
// own signature after power-up: the CD the packet one (cylinder high EBh, status 00h), the disk
// cylinder high 00h with DRDY and DSC.
struct CdAndDisk {
    explicit CdAndDisk(std::uint16_t base) : host(pc, base) {
        IdeChannel& channel = base == PRIMARY_BASE ? pc.primary : pc.secondary;
        channel.attach(0, cd);
        channel.attach(1, disk);
    }

    Pc pc;
    CdromDrive cd{pc.clock(), CdromSettings{}};
    HardDisk disk{pc.clock(), HardDiskSettings{}};
    Host host;
};

struct SelectCase {
    std::uint8_t device_head;
    bool device_1;  // the disk answers
};

// clang-format off
constexpr SelectCase SELECT_CASES[] = {
    {0x00, false},  // every bit clear
    {0xA0, false},  // the usual master value, with the obsolete bits 7 and 5 set
    {0xE0, false},  // with the LBA bit
    {0xEF, false},  // every bit but bit 4
    {0x10, true},   // bit 4 alone
    {0xB0, true},   // the slave value
    {0xF0, true},   // with the LBA bit
    {0xFF, true},   // every bit
};
// clang-format on

TEST(IdeChannel, DeviceHeadBit4AloneSelectsTheDevice) {
    for (const std::uint16_t base : {PRIMARY_BASE, SECONDARY_BASE}) {
        CdAndDisk rig(base);
        for (const SelectCase& c : SELECT_CASES) {
            rig.host.select(c.device_head);
            EXPECT_EQ(rig.host.in(CYLINDER_HIGH), c.device_1 ? 0x00 : 0xEB)
                << "base " << base << " device/head " << int{c.device_head};
            EXPECT_EQ(rig.host.in(STATUS), c.device_1 ? ST_DRDY | ST_DSC : 0x00)
                << "base " << base << " device/head " << int{c.device_head};
        }
    }
}

TEST(IdeChannel, BothDevicesLatchRegisterWrites) {
    for (const std::uint16_t base : {PRIMARY_BASE, SECONDARY_BASE}) {
        CdAndDisk rig(base);
        // Written with one device selected, read back through the other.
        rig.host.select(SELECT_DEVICE_0);
        rig.host.out(SECTOR_NUMBER, 0x5C);
        rig.host.select(SELECT_DEVICE_1);
        EXPECT_EQ(rig.host.in(SECTOR_NUMBER), 0x5C) << "base " << base;
        rig.host.out(CYLINDER_LOW, 0xA3);
        rig.host.select(SELECT_DEVICE_0);
        EXPECT_EQ(rig.host.in(CYLINDER_LOW), 0xA3) << "base " << base;
    }
}

TEST(IdeChannel, HungDeviceIgnoresEverything) {
    Pc pc;
    BusyDevice busy;
    pc.primary.attach(0, busy);
    Host host(pc, PRIMARY_BASE);
    host.select(SELECT_DEVICE_0);
    host.out(COMMAND, CMD_DEVICE_RESET);
    host.out(DEVICE_CONTROL, 0x04);
    pc.wait_us(1000);
    host.out(DEVICE_CONTROL, 0x00);
    EXPECT_FALSE(host.wait_not_busy(3'000'000));
    EXPECT_EQ(host.in(SECTOR_COUNT)&ST_BSY, ST_BSY) << "a busy device shows its status everywhere";
}

}  // namespace
