// The drive under update through the PC's ports: its identity from its flash, the entry into and
// the exit from download mode, and the flash bus cycles at addresses in every 64 KiB region.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "drive_test_bus.hpp"
#include "platform/sim/factory_firmware.hpp"

namespace {

using namespace drive_test;
using odflash::sim::DriveFaults;

// Test names from a case's description.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& param_info) {
    // Googletest accepts only letters, digits and underscores in the name of a parameterised case,
    // so spaces and punctuation are dropped: "the lower of two" becomes "theloweroftwo". Two
    // descriptions in one suite must still differ after that, as duplicate names are refused.
    std::string name;
    for (const char* p = param_info.param.what; *p != 0; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    }
    return name;
}

// Skips the 8 header bytes of the INQUIRY data. A 36-byte answer leaves 28 characters: vendor (8),
// product (16) and revision (4). The run must hold at least 8 bytes, or the range starts past its
// end.
std::string identity_text(const PacketRun& run) {
    return {run.data.begin() + 8, run.data.end()};
}

// One flash layout and the revision INQUIRY must report for it. "BOOT" is the expected revision
// when no whole block is found.
struct IdentityCase {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::string>> blocks;  // address, revision
    std::uint32_t spoiled_byte;  // 0 or an address whose byte is set to 01h afterwards
    std::string revision;
};

class DriveIdentity : public testing::TestWithParam<IdentityCase> {};

TEST_P(DriveIdentity, ComesFromTheFirstWholeBlockInFlash) {
    const IdentityCase& c = GetParam();
    DriveRig rig;
    for (const auto& [address, revision] : c.blocks) {
        const auto block = identity_block(revision);
        // The copy is clipped at the end of the flash. At 0x7FFF0 in a 512 KiB part only 16 of the
        // 36 bytes fit, which makes the cut-off case.
        std::copy_n(block.begin(), std::min<std::size_t>(36, rig.flash().size() - address),
                    rig.flash().begin() + address);
    }
    // Zero means nothing is spoiled, so a case cannot spoil the byte at address 0. 0x6005 hits the
    // sixth byte of the block planted at 0x6000.
    if (c.spoiled_byte != 0) {
        rig.flash()[c.spoiled_byte] = 0x01;
    }
    // The flash has to be complete before this call: the identity is taken at power-up, and later
    // changes to the flash do not show until the next one.
    rig.power_on();
    const PacketRun run = rig.host.packet(inquiry_cdb(36));
    // Stops here on a short answer, since the lines below index the data and skip its first 8
    // bytes.
    ASSERT_EQ(run.data.size(), 36u);
    EXPECT_EQ(run.data[0], 0x05);
    EXPECT_EQ(identity_text(run), "KV      DVD-ROM QMX4417C" + c.revision);
    EXPECT_EQ(run.status & ST_ERR, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Flash, DriveIdentity,
    testing::Values(
        IdentityCase{"one block", {{0x6000, "1.00"}}, 0, "1.00"},
        IdentityCase{"block in the top region", {{0x7F000, "2.10"}}, 0, "2.10"},
        IdentityCase{"the lower of two", {{0x1000, "2.00"}, {0x30000, "3.00"}}, 0, "2.00"},
        IdentityCase{"erased flash: the boot code answers", {}, 0, "BOOT"},
        IdentityCase{"a block cut off by the end of the flash", {{0x7FFF0, "4.00"}}, 0, "BOOT"},
        IdentityCase{"a spoiled signature", {{0x6000, "1.00"}}, 0x6005, "BOOT"}),
    case_name<IdentityCase>);

TEST(DriveIdentityAtPowerUp, FactoryFirmwareAnnouncesItsRevision) {
    DriveRig rig({}, *odflash::sim::find_chip_model("SST39SF010"));
    const auto image = odflash::sim::make_factory_firmware(rig.chip().model(), "1.00");
    std::copy(image.begin(), image.end(), rig.flash().begin());
    rig.power_on();
    EXPECT_EQ(identity_text(rig.host.packet(inquiry_cdb(36))), "KV      DVD-ROM QMX4417C1.00");
}

// The old block must really be erased: it lies below the new one, and the lower of two blocks
// wins, so a leftover at 0x6000 would still give 1.00 after the power cycle.
TEST(DriveIdentityAtPowerUp, NewFirmwareShowsOnlyAfterAPowerCycle) {
    DriveRig rig;
    const auto old_block = identity_block("1.00");
    std::copy(old_block.begin(), old_block.end(), rig.flash().begin() + 0x6000);
    rig.power_on();
    // An update erases the old block and programs a new one further up, through the bus.
    EXPECT_EQ(rig.enter(), (std::array<std::uint8_t, 2>{0x70, 0x70}));
    for (std::uint32_t sector : {0x6000u}) {
        rig.write(0x5555, 0xAA);
        rig.write(0x2AAA, 0x55);
        rig.write(0x5555, 0x80);
        rig.write(0x5555, 0xAA);
        rig.write(0x2AAA, 0x55);
        // The sixth cycle of a sector erase carries 30h to the sector's own address instead of
        // 5555h. The wait after it lets the erase finish before programming starts, as the chip
        // ignores commands while busy.
        rig.write(sector, 0x30);
        rig.pc.wait_us(30'000);
    }
    const auto new_block = identity_block("1.10");
    // 0x12340 is not on a 4 KiB boundary, so the power-up lookup must also find a block that
    // starts inside a sector.
    for (std::size_t i = 0; i < new_block.size(); ++i) {
        rig.program(static_cast<std::uint32_t>(0x12340 + i), new_block[i]);
    }
    rig.leave();
    rig.host.wait_not_busy();
    // The flash no longer holds the 1.00 block at this point, so this answer can only come from
    // what was taken at power-up.
    EXPECT_EQ(identity_text(rig.host.packet(inquiry_cdb(36))), "KV      DVD-ROM QMX4417C1.00")
        << "the running firmware keeps its identity";
    rig.drive().power_up();
    EXPECT_EQ(identity_text(rig.host.packet(inquiry_cdb(36))), "KV      DVD-ROM QMX4417C1.10");
    EXPECT_EQ(rig.drive().identity_address(), 0x12340);
}

TEST(DownloadMode, EntryShowsExactly70hAfterEachCommandAndLeaveEndsIt) {
    DriveFaults faults;
    // The latency keeps the drive busy long enough for the status read right after the command to
    // catch BSY.
    faults.bus_latency_us = 30;
    DriveRig rig(faults);
    rig.power_on();
    rig.host.reset();
    rig.host.out(SECTOR_NUMBER, ENTRY_BYTE);
    rig.host.out(COMMAND, CMD_ENTER);
    EXPECT_EQ(rig.host.in(STATUS)&ST_BSY, ST_BSY) << "the drive takes a moment";
    EXPECT_TRUE(rig.wait_ready());
    EXPECT_FALSE(rig.drive().in_download_mode()) << "one command is not enough";
    rig.host.out(FEATURES, 0);
    rig.host.out(COMMAND, CMD_ENTER);
    EXPECT_TRUE(rig.wait_ready());
    EXPECT_EQ(rig.host.alt_status(), DOWNLOAD_READY);
    EXPECT_TRUE(rig.drive().in_download_mode());

    rig.leave();
    EXPECT_NE(rig.host.in(STATUS), DOWNLOAD_READY);
    ASSERT_TRUE(rig.host.wait_not_busy());
    EXPECT_EQ(rig.host.in(STATUS), 0x00) << "the firmware starts again as after a reset";
    EXPECT_FALSE(rig.drive().in_download_mode());
    const PacketRun run = rig.host.packet(inquiry_cdb(36));
    EXPECT_EQ(run.data.size(), 36u);
    EXPECT_EQ(run.status, ST_DRDY | ST_DSC);
}

// The status after each of the two entry commands, in order. 41h is DRDY with ERR.
struct EntryCase {
    std::uint8_t entry_byte;
    std::array<std::uint8_t, 2> statuses;
    bool in_download_mode;
};

class DownloadEntry : public testing::TestWithParam<EntryCase> {};

TEST_P(DownloadEntry, OnlyTheExpectedByteOpensTheMode) {
    DriveRig rig;
    rig.power_on();
    EXPECT_EQ(rig.enter(GetParam().entry_byte), GetParam().statuses);
    EXPECT_EQ(rig.drive().in_download_mode(), GetParam().in_download_mode);
    if (!GetParam().in_download_mode) {
        // 04h in the error register is ABRT, the ATA code for an aborted command.
        EXPECT_EQ(rig.host.in(ERROR), 0x04);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, DownloadEntry,
    testing::Values(EntryCase{0x5A, {0x70, 0x70}, true},   // the byte the drive expects
                    EntryCase{0x00, {0x41, 0x41}, false},  // aborted, and the second as well
                    EntryCase{0xA5, {0x41, 0x41}, false}));

// The entry byte is right and the first command is accepted, so the refusal comes from FEATURES
// alone.
TEST(DownloadMode, EntryWantsFeaturesZeroWithTheSecondCommand) {
    DriveRig rig;
    rig.power_on();
    rig.host.out(SECTOR_NUMBER, ENTRY_BYTE);
    rig.host.out(COMMAND, CMD_ENTER);
    ASSERT_TRUE(rig.wait_ready());
    rig.host.out(FEATURES, 0x01);
    rig.host.out(COMMAND, CMD_ENTER);
    rig.host.wait_not_busy();
    EXPECT_EQ(rig.host.in(STATUS), ST_DRDY | ST_ERR);
    EXPECT_FALSE(rig.drive().in_download_mode());
}

// A leave with the wrong count changes nothing: the status stays 70h, and a correct leave still
// works afterwards.
TEST(DownloadMode, LeaveWantsSectorCount08h) {
    DriveRig rig;
    rig.power_on();
    rig.enter();
    rig.leave(0x00);
    rig.host.wait_not_busy();
    EXPECT_EQ(rig.host.in(STATUS), DOWNLOAD_READY);
    rig.leave(LEAVE_COUNT);
    rig.host.wait_not_busy();
    EXPECT_EQ(rig.host.in(STATUS), 0x00);
}

TEST(DownloadMode, ResetAndPacketCommandsKeepTheMode) {
    DriveRig rig;
    rig.power_on();
    rig.enter();
    EXPECT_EQ(rig.host.reset(), DOWNLOAD_READY);
    // EBh in cylinder high is half of the ATAPI signature that a packet device shows after a
    // reset.
    EXPECT_EQ(rig.host.in(CYLINDER_HIGH), 0xEB);
    // The first packet after the reset uses up the pending UNIT ATTENTION. Only the second can
    // succeed, and it ends with 70h rather than the usual DRDY and DSC because the mode is still
    // on.
    const PacketRun stop = rig.host.packet(start_stop_cdb());
    EXPECT_EQ(stop.status & ST_ERR, ST_ERR) << "the reset's UNIT ATTENTION";
    EXPECT_EQ(rig.host.packet(start_stop_cdb()).status, DOWNLOAD_READY);
    EXPECT_EQ(rig.host.packet(inquiry_cdb(36)).data.size(), 36u);
    EXPECT_TRUE(rig.drive().in_download_mode());
    EXPECT_EQ(rig.read(0x100), rig.flash()[0x100]);
}

// Addresses in every 64 KiB region of the 19 address lines, with each of A16, A17 and A18.
constexpr std::uint32_t REGION_ADDRESSES[] = {0x00000, 0x0FFFF, 0x10000, 0x1ABCD, 0x2F00F,
                                              0x3FFFF, 0x40001, 0x5A5A5, 0x6ABCD, 0x7FFFF};

// Folds the region number into the byte, so addresses that differ only in A16 to A18 hold
// different values. 0x0ABCD gives CDh ^ ABh = 66h, and 0x1ABCD gives 66h ^ 25h = 43h. A lost upper
// address line therefore shows up as a wrong byte.
std::uint8_t pattern(std::uint32_t address) {
    return static_cast<std::uint8_t>(address ^ (address >> 8) ^ ((address >> 16) * 0x25));
}

class BusCycles : public testing::TestWithParam<std::uint32_t> {
  protected:
    BusCycles() {
        for (std::uint32_t a = 0; a < rig.flash().size(); ++a) {
            rig.flash()[a] = pattern(a);
        }
        rig.power_on();
        rig.enter();
    }
    DriveRig rig;
};

TEST_P(BusCycles, ReadLeavesTheFlashByteInSectorNumber) {
    const std::uint32_t address = GetParam();
    EXPECT_EQ(rig.read(address), pattern(address));
    // The same cycle with A16 flipped reads the neighbouring region.
    const std::uint32_t other = address ^ 0x10000;
    EXPECT_EQ(rig.read(other), pattern(other));
}

TEST_P(BusCycles, WriteGoesToTheChipAtTheAddress) {
    const std::uint32_t address = GetParam();
    // Programming can only clear bits, so the new value is a subset of the bits already there and
    // needs no erase first. At 0x1ABCD, 43h & 5Ah gives 42h.
    const std::uint8_t value = static_cast<std::uint8_t>(pattern(address) & 0x5A);
    rig.program(address, value);
    EXPECT_EQ(rig.flash()[address], value);
    EXPECT_EQ(rig.read(address), value);
    // Each neighbour differs in exactly one of A16, A17 and A18, the place where the byte would
    // land if that line were wrong.
    for (const std::uint32_t neighbour :
         {address ^ 0x10000, address ^ 0x20000, address ^ 0x40000}) {
        EXPECT_EQ(rig.flash()[neighbour], pattern(neighbour)) << std::hex << neighbour;
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, BusCycles, testing::ValuesIn(REGION_ADDRESSES));

TEST(FlashBus, AFurtherReadPairReadsTheSameAddressAfresh) {
    DriveRig rig;
    rig.power_on();
    rig.enter();
    rig.flash()[0x2C0DE] = 0x11;
    // The address is opened once for both pairs. The flash is changed directly between them, so a
    // byte kept from the first pair would show as 11h.
    rig.open(0x2C0DE);
    EXPECT_EQ(rig.read_pair(0x2C0DE), 0x11);
    rig.flash()[0x2C0DE] = 0x22;
    EXPECT_EQ(rig.read_pair(0x2C0DE), 0x22) << "read from the chip again, not kept";
    // While the chip erases, consecutive pairs see DQ6 toggle.
    rig.write(0x5555, 0xAA);
    rig.write(0x2AAA, 0x55);
    rig.write(0x5555, 0x80);
    rig.write(0x5555, 0xAA);
    rig.write(0x2AAA, 0x55);
    // Sector 0x2C000 contains 0x2C0DE, so the 22h stored there must read FFh once the erase is
    // over. DQ6 toggles at any address meanwhile, which is why polling at 0 works.
    rig.write(0x2C000, 0x30);
    rig.open(0);
    const std::uint8_t first = rig.read_pair(0);
    const std::uint8_t second = rig.read_pair(0);
    EXPECT_EQ((first ^ second) & 0x40, 0x40);
    rig.pc.wait_us(30'000);
    EXPECT_EQ(rig.read(0x2C0DE), 0xFF);
}

TEST(FlashBus, StatusShows70hOnlyOnceTheLatencyIsOver) {
    DriveFaults faults;
    faults.bus_latency_us = 40;
    DriveRig rig(faults);
    rig.power_on();
    rig.enter();
    // Taken before the code is sent, so the measured time covers the whole latency.
    const std::uint64_t start = rig.pc.clock().now_us();
    rig.host.out(SECTOR_COUNT, CODE_OPEN);
    EXPECT_EQ(rig.host.in(STATUS), ST_DRDY | ST_DSC);
    EXPECT_EQ(rig.host.alt_status(), ST_DRDY | ST_DSC);
    ASSERT_TRUE(rig.wait_ready());
    EXPECT_GE(rig.pc.clock().now_us() - start, 40u);
    rig.read_pair(0);
    EXPECT_EQ(rig.host.in(STATUS), ST_DRDY | ST_DSC) << "busy with the read";
    EXPECT_TRUE(rig.wait_ready());
}

// The codes sent after the address, and their expected effect: a read replaces SECTOR_NUMBER with
// the flash byte, a write programs the chip.
struct SequenceCase {
    const char* what;
    std::vector<std::uint8_t> codes;  // after the address and the wait for 70h
    bool reads;
    bool writes;
};

class BrokenSequences : public testing::TestWithParam<SequenceCase> {};

TEST_P(BrokenSequences, OnlyWholeSequencesOfTheCycleAct) {
    const SequenceCase& c = GetParam();
    constexpr std::uint32_t ADDRESS = 0x1F00D;  // A16 set: the codes carry 80h
    DriveRig rig;
    rig.flash()[ADDRESS] = 0xC3;
    rig.power_on();
    rig.enter();
    // Unlocks the chip for a byte program first, so the next write cycle to reach it would change
    // the array. Without this, a cycle that should not have happened would go unnoticed.
    rig.write(0x5555, 0xAA);
    rig.write(0x2AAA, 0x55);
    rig.write(0x5555, 0xA0);
    ASSERT_TRUE(rig.open(ADDRESS));
    // 81h is both the data for a write and the marker that shows no read took place. It is
    // reachable from C3h by clearing bits, so a program leaves exactly 81h.
    rig.host.out(SECTOR_NUMBER, 0x81);
    for (const std::uint8_t code : c.codes) {
        rig.host.out(SECTOR_COUNT, code);
    }
    rig.pc.wait_us(100);
    rig.settle();
    EXPECT_EQ(rig.host.in(SECTOR_NUMBER), c.reads ? 0xC3 : 0x81);
    EXPECT_EQ(rig.flash()[ADDRESS], c.writes ? 0x81 : 0xC3);
}

// With A16 set each code has 80h added: 20h becomes A0h, 08h becomes 88h, 42h becomes C2h and 01h
// becomes 81h. The cases without the flag send the plain values and must do nothing.
INSTANTIATE_TEST_SUITE_P(
    Codes, BrokenSequences,
    testing::Values(SequenceCase{"read", {0xA0, 0x88}, true, false},
                    SequenceCase{"write", {0xA0, 0xC2, 0x81}, false, true},
                    SequenceCase{"read codes without the bit 16 flag", {0x20, 0x08}, false, false},
                    SequenceCase{"write codes without the flag", {0x20, 0x42, 0x01}, false, false},
                    SequenceCase{"read code without 20h", {0x88}, false, false},
                    SequenceCase{"write without 42h", {0xA0, 0x81}, false, false},
                    SequenceCase{"write ended by a read code", {0xA0, 0xC2, 0x88}, false, false}),
    case_name<SequenceCase>);

TEST(FlashBus, CodesWhileTheOtherDeviceIsSelectedAreNotCycles) {
    DriveRig rig;
    rig.flash()[0x0123] = 0x3C;
    rig.power_on();
    rig.enter();
    // A marker that a stray read cycle would overwrite with 3Ch.
    rig.host.out(SECTOR_NUMBER, 0x99);
    rig.host.select(SELECT_DEVICE_1);
    rig.open(0x0123);
    rig.read_pair(0x0123);
    rig.host.select(SELECT_DEVICE_0);
    EXPECT_EQ(rig.host.in(SECTOR_NUMBER), 0x99);
    // The count is still zero here, so entering download mode causes no flash cycle either. The
    // read that follows shows the bus works again once device 0 is selected.
    EXPECT_EQ(rig.drive().flash_cycles(), 0u);
    EXPECT_EQ(rig.read(0x0123), 0x3C);
}

}  // namespace
