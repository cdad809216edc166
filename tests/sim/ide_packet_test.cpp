// Packet devices and the ATA disk through the PC's ports: reset signature and timing, the PIO
// PACKET phases with interrupt reasons and byte counts, INQUIRY data, START STOP UNIT and the
// UNIT ATTENTION after a reset, and the commands a non-packet disk aborts.

#include <gtest/gtest.h>

#include <string>

#include "ide_test_host.hpp"
#include "platform/sim/cdrom_drive.hpp"
#include "platform/sim/hard_disk.hpp"

namespace {

using namespace ide_test;
using odflash::sim::ByteCountRule;
using odflash::sim::CdromDrive;
using odflash::sim::CdromSettings;
using odflash::sim::HardDisk;
using odflash::sim::HardDiskSettings;

// Cuts a text field out of raw response bytes. Nothing here checks the range, so first + count
// must not exceed data.size(); the caller asserts the size beforehand.
std::string text_at(const std::vector<std::uint8_t>& data, std::size_t first, std::size_t count) {
    return {data.begin() + static_cast<std::ptrdiff_t>(first),
            data.begin() + static_cast<std::ptrdiff_t>(first + count)};
}

// Puts one packet drive alone in the device 1 slot of the secondary channel. The drive is built in
// attach() rather than in the constructor because each test wants its own settings. Member order
// matters: pc is declared first because both the host and the drive's clock come from it, and it
// is destroyed last.
class PacketDeviceTest : public testing::Test {
  protected:
    // Comes first in each test body, since the fixture starts with an empty channel. It leaves
    // device 1 selected, so the tests can go straight to the registers.
    void attach(const CdromSettings& settings) {
        drive_ = std::make_unique<CdromDrive>(pc.clock(), settings);
        pc.secondary.attach(1, *drive_);
        host.select(SELECT_DEVICE_1);
    }

    Pc pc;
    Host host{pc, SECONDARY_BASE};

  private:
    std::unique_ptr<CdromDrive> drive_;
};

struct ResetCase {
    // Serves both as the drive's setting and as the bound for the measured time, in microseconds
    // of the simulated clock.
    std::uint64_t busy_us;
};

class ResetTiming : public PacketDeviceTest, public testing::WithParamInterface<ResetCase> {};

TEST_P(ResetTiming, BusyForTheSetTimeThenThePacketSignature) {
    attach(CdromSettings{.timing = {.reset_busy_us = GetParam().busy_us}});
    // These values differ from the signature, so finding 01h and EBh there afterwards proves that
    // the reset wrote them and that they are not left over from power-up.
    host.out(SECTOR_COUNT, 0x99);
    host.out(CYLINDER_HIGH, 0x99);
    const std::uint64_t start = pc.clock().now_us();
    host.out(COMMAND, CMD_DEVICE_RESET);
    std::uint64_t busy_reads = 0;
    // The loop can end only because port reads themselves advance the simulated clock. The
    // alternate status is polled because, unlike the status register, reading it does not
    // acknowledge an interrupt.
    while ((host.alt_status() & ST_BSY) != 0) {
        ++busy_reads;
    }
    const std::uint64_t took = pc.clock().now_us() - start;
    if (GetParam().busy_us == 0) {
        EXPECT_EQ(busy_reads, 0u) << "not busy at the first read";
    } else {
        // The clock is sampled before the command and after the last poll, so the port accesses
        // are part of the result. The 2 us margin allows for them: with 500 set, anything from 500
        // to 502 passes.
        EXPECT_GE(took, GetParam().busy_us);
        EXPECT_LE(took, GetParam().busy_us + 2);
    }
    EXPECT_EQ(host.in(STATUS), 0x00) << "a packet device leaves DRDY clear";
    EXPECT_EQ(host.in(SECTOR_COUNT), 0x01);
    EXPECT_EQ(host.in(SECTOR_NUMBER), 0x01);
    EXPECT_EQ(host.in(CYLINDER_LOW), 0x14);
    EXPECT_EQ(host.in(CYLINDER_HIGH), 0xEB);
    EXPECT_EQ(host.in(ERROR), 0x01);
    // Bit 4 is the DEV bit. It must read as set because the drive sits in slot 1.
    EXPECT_EQ(host.in(DEVICE_HEAD)&0x10, 0x10) << "the reset keeps the device selected";
}

INSTANTIATE_TEST_SUITE_P(Times, ResetTiming,
                         testing::Values(ResetCase{0},          // done before the first read
                                         ResetCase{500},        // under a millisecond
                                         ResetCase{400'000}));  // a slow drive

// Bit 2 of the device control register is SRST, which holds the reset for as long as it is set.
// The reset time must count from its release, not from its start.
TEST_F(PacketDeviceTest, SoftResetHoldsBusyUntilReleasedThenTheResetTime) {
    attach(CdromSettings{.timing = {.reset_busy_us = 1000}});
    host.out(DEVICE_CONTROL, 0x04);
    // Five times the 1000 us reset time, so a drive that counted from the moment SRST was set
    // would already be ready here.
    pc.wait_us(5000);
    EXPECT_EQ(host.alt_status() & ST_BSY, ST_BSY);
    host.out(DEVICE_CONTROL, 0x00);
    pc.wait_us(900);
    EXPECT_EQ(host.alt_status() & ST_BSY, ST_BSY);
    // Together with the 900 us above this reaches the full 1000 us after the release.
    pc.wait_us(100);
    EXPECT_EQ(host.alt_status(), 0x00);
    EXPECT_EQ(host.in(CYLINDER_HIGH), 0xEB);
}

// One INQUIRY and the way its data must be split up. The expected blocks add up to the allocation
// length, as in 10 + 10 + 10 + 6 = 36.
struct BlockCase {
    std::uint16_t byte_count_limit;
    std::uint8_t allocation;
    std::vector<std::uint16_t> blocks;
};

class InquiryBlocks : public PacketDeviceTest, public testing::WithParamInterface<BlockCase> {};

TEST_P(InquiryBlocks, DataComesInBlocksWithinTheByteCountLimit) {
    const BlockCase c = GetParam();
    attach(CdromSettings{.vendor = "ORBITAL", .product = "CD-ROM OX-5200", .revision = "1.10"});
    // The limit goes out with the PACKET command, the allocation length inside the packet. The
    // first bounds each block, the second the whole transfer.
    const PacketRun run = host.packet(inquiry_cdb(c.allocation), c.byte_count_limit);
    EXPECT_TRUE(run.packet_requested);
    EXPECT_EQ(run.blocks, c.blocks);
    EXPECT_EQ(run.status, ST_DRDY | ST_DSC);
    EXPECT_EQ(run.reason, REASON_STATUS);
    // Must stop the test on a mismatch: the expected text covers 36 response bytes, and a longer
    // answer would index past its end.
    ASSERT_EQ(run.data.size(), c.allocation);
    // Peripheral type CD/DVD, removable medium, then vendor, product and revision.
    const std::string whole = std::string("\x05\x80", 2) + "ORBITAL " + "CD-ROM OX-5200  " + "1.10";
    for (std::size_t i = 0; i < run.data.size(); ++i) {
        // The expected text leaves out response bytes 2 to 7, which are not compared. Byte 8
        // therefore maps to index 2 and byte 35 to index 29, the last of its 30 characters. For
        // bytes 2 to 5 the subtraction wraps round, which does no harm because the condition below
        // skips them.
        const std::size_t at = i < 2 ? i : i - 6;
        if (i < 2 || i >= 8) {
            EXPECT_EQ(run.data[i], static_cast<std::uint8_t>(whole[at])) << "byte " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, InquiryBlocks,
    testing::Values(BlockCase{0, 36, {36}},              // zero: the drive's own block size
                    BlockCase{36, 36, {36}},             // exactly the length
                    BlockCase{0xFFFF, 36, {36}},         // the largest limit
                    BlockCase{10, 36, {10, 10, 10, 6}},  // smaller than the data: several blocks
                    BlockCase{
                        11, 36, {10, 10, 10, 6}},  // an odd limit counts as the even number below
                    BlockCase{0, 20, {20}},        // allocation shorter than the data
                    BlockCase{0, 35, {35}},        // an odd length ends in half a word
                    BlockCase{0, 0, {}}));         // nothing asked: straight to the status

// Walks through one PACKET command by hand, without host.packet(), so that the status between the
// phases can be seen. The distinct delays of 300 and 2000 us let each busy phase be observed
// before it ends.
TEST_F(PacketDeviceTest, PacketPhasesShowTheirStatusAndInterruptReason) {
    attach(CdromSettings{
        .timing = {.reset_busy_us = 0, .packet_request_us = 300, .command_busy_us = 2000}});
    host.out(FEATURES, 0);
    // The cylinder registers carry the byte count limit, low byte first: 0024h is 36, enough for
    // the whole answer in one block.
    host.out(CYLINDER_LOW, 0x24);
    host.out(CYLINDER_HIGH, 0);
    host.out(COMMAND, CMD_PACKET);
    EXPECT_EQ(host.alt_status(), ST_BSY) << "busy before it asks for the packet";
    pc.wait_us(300);
    EXPECT_EQ(host.alt_status(), ST_DRDY | ST_DSC | ST_DRQ);
    EXPECT_EQ(host.in(SECTOR_COUNT), REASON_PACKET);
    const Cdb cdb = inquiry_cdb(36);
    // A packet is sent as 16-bit words with the earlier byte in the low half, so opcode 12h
    // followed by 00h goes out as 0012h. DRQ has to stay set until the last word is written.
    for (std::size_t i = 0; i < cdb.size(); i += 2) {
        EXPECT_EQ(host.alt_status() & ST_DRQ, ST_DRQ) << "word " << i / 2;
        host.out_data(static_cast<std::uint16_t>(cdb[i] | cdb[i + 1] << 8));
    }
    EXPECT_EQ(host.alt_status(), ST_BSY) << "busy while the command runs";
    pc.wait_us(2000);
    EXPECT_EQ(host.alt_status(), ST_DRDY | ST_DSC | ST_DRQ);
    EXPECT_EQ(host.in(SECTOR_COUNT), REASON_DATA_IN);
    // The same registers now hold the size of the block on offer, no longer the limit the host
    // wrote.
    EXPECT_EQ(host.in(CYLINDER_LOW), 36);
    EXPECT_EQ(host.in(CYLINDER_HIGH), 0);
    // 18 words make up the 36 bytes. Reading the last one ends the data phase, so DRQ is gone in
    // the status read after the loop.
    for (int word = 0; word < 18; ++word) {
        EXPECT_EQ(host.alt_status() & ST_DRQ, ST_DRQ) << "word " << word;
        host.in_data();
    }
    EXPECT_EQ(host.in(STATUS), ST_DRDY | ST_DSC);
    EXPECT_EQ(host.in(SECTOR_COUNT), REASON_STATUS);
}

// The abort comes only after the packet was asked for, which is why packet_requested is still
// true. Error 04h is the ABRT bit with no sense key in the upper four bits. The second command
// runs without a reset in between, showing that the abort leaves the drive usable.
TEST_F(PacketDeviceTest, NewerRuleAbortsAZeroByteCountLimit) {
    attach(CdromSettings{.byte_count_rule = ByteCountRule::AbortZero});
    const PacketRun zero = host.packet(inquiry_cdb(36), 0);
    EXPECT_TRUE(zero.packet_requested);
    EXPECT_TRUE(zero.blocks.empty());
    EXPECT_EQ(zero.status, ST_DRDY | ST_ERR);
    EXPECT_EQ(zero.error, 0x04);
    const PacketRun limited = host.packet(inquiry_cdb(36), 36);
    EXPECT_EQ(limited.blocks, std::vector<std::uint16_t>{36});
    EXPECT_EQ(limited.status, ST_DRDY | ST_DSC);
}

// Texts shorter than their INQUIRY field must be padded with spaces to 8, 16 and 4 characters.
TEST_F(PacketDeviceTest, IdentityTextsAreSettable) {
    attach(CdromSettings{.vendor = "ACME", .product = "CDR-9", .revision = "0.9b"});
    const PacketRun run = host.packet(inquiry_cdb(36));
    ASSERT_EQ(run.data.size(), 36u);
    EXPECT_EQ(text_at(run.data, 8, 8), "ACME    ");
    EXPECT_EQ(text_at(run.data, 16, 16), "CDR-9           ");
    EXPECT_EQ(text_at(run.data, 32, 4), "0.9b");
}

// Expected results of successive START STOP UNIT commands. Both lists need the same length,
// because the test counts by the status list and uses the same index for the errors.
struct AttentionCase {
    bool unit_attention_after_reset;
    std::vector<std::uint8_t> start_stop_status;  // of START STOP UNIT after a reset and INQUIRY
    std::vector<std::uint8_t> start_stop_error;
};

class UnitAttention : public PacketDeviceTest, public testing::WithParamInterface<AttentionCase> {};

TEST_P(UnitAttention, FirstCommandAfterAResetReportsIt) {
    const AttentionCase c = GetParam();
    attach(CdromSettings{.unit_attention_after_reset = c.unit_attention_after_reset});
    for (int round = 0; round < 2; ++round) {  // after power-up, then after a DEVICE RESET
        if (round == 1) {
            EXPECT_EQ(host.reset(), 0x00);
        }
        // INQUIRY runs under a pending UNIT ATTENTION and leaves it pending.
        EXPECT_EQ(host.packet(inquiry_cdb(36)).status, ST_DRDY | ST_DSC);
        // The stops follow each other with no REQUEST SENSE between them, so the failed command
        // itself must clear the condition. The error register holds the sense key in its upper
        // four bits: key 6 reads as 60h.
        for (std::size_t i = 0; i < c.start_stop_status.size(); ++i) {
            const PacketRun run = host.packet(start_stop_cdb());
            EXPECT_TRUE(run.blocks.empty()) << "a non-data command";
            EXPECT_EQ(run.status, c.start_stop_status[i]) << "round " << round << " try " << i;
            EXPECT_EQ(run.error, c.start_stop_error[i]) << "round " << round << " try " << i;
            EXPECT_EQ(run.reason, REASON_STATUS);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, UnitAttention,
    testing::Values(
        // Default: CHECK CONDITION with sense key 6 once, then the stop goes through.
        AttentionCase{true, {ST_DRDY | ST_ERR, ST_DRDY | ST_DSC}, {0x60, 0x00}},
        // Without it the first stop goes through at once.
        AttentionCase{false, {ST_DRDY | ST_DSC}, {0x00}}));

// Relies on the default settings, which leave a UNIT ATTENTION pending from power-up. REQUEST
// SENSE hands it over as data, so the stop that follows succeeds at the first try instead of the
// second.
TEST_F(PacketDeviceTest, RequestSenseReportsAndClearsTheUnitAttention) {
    attach(CdromSettings{});
    const PacketRun sense = host.packet(request_sense_cdb());
    ASSERT_EQ(sense.data.size(), 18u);
    EXPECT_EQ(sense.data[0], 0x70);
    EXPECT_EQ(sense.data[2], 0x06);   // UNIT ATTENTION
    EXPECT_EQ(sense.data[12], 0x29);  // power on or reset occurred
    EXPECT_EQ(host.packet(start_stop_cdb()).status, ST_DRDY | ST_DSC);
}

TEST_F(PacketDeviceTest, UnknownPacketIsIllegalRequest) {
    // With the attention left on, the first command would report sense key 6 and hide the illegal
    // request.
    attach(CdromSettings{.unit_attention_after_reset = false});
    const PacketRun run = host.packet(Cdb{0xEE});
    EXPECT_EQ(run.status, ST_DRDY | ST_ERR);
    // Sense key 5, ILLEGAL REQUEST, in the upper four bits, with ABRT clear.
    EXPECT_EQ(run.error, 0x50);
    const PacketRun sense = host.packet(request_sense_cdb());
    ASSERT_EQ(sense.data.size(), 18u);
    EXPECT_EQ(sense.data[2], 0x05);
    EXPECT_EQ(sense.data[12], 0x20);  // invalid command operation code
}

TEST_F(PacketDeviceTest, IdentifyDeviceIsAbortedWithTheSignature) {
    attach(CdromSettings{});
    // Cleared first, so that the EBh read below must have been put there by the aborted command.
    // The signature is how a host learns that it should send IDENTIFY PACKET DEVICE instead.
    host.out(CYLINDER_HIGH, 0);
    host.out(COMMAND, CMD_IDENTIFY_DEVICE);
    EXPECT_EQ(host.in(STATUS)&ST_ERR, ST_ERR);
    EXPECT_EQ(host.in(ERROR), 0x04);
    EXPECT_EQ(host.in(CYLINDER_LOW), 0x14);
    EXPECT_EQ(host.in(CYLINDER_HIGH), 0xEB);
}

TEST_F(PacketDeviceTest, IdentifyPacketDeviceGivesTheModelInWords27To46) {
    attach(CdromSettings{.product = "CD-ROM OX-5200"});
    host.out(COMMAND, CMD_IDENTIFY_PACKET_DEVICE);
    ASSERT_TRUE(host.wait_not_busy());
    ASSERT_EQ(host.alt_status() & ST_DRQ, ST_DRQ);
    std::vector<std::uint16_t> words;
    // All 256 words have to be read, since DRQ drops only with the end of the block.
    for (int i = 0; i < 256; ++i) {
        words.push_back(host.in_data());
    }
    EXPECT_EQ(host.in(STATUS)&ST_DRQ, 0);
    // Bits 15 and 14 of word 0 must be binary 10, and bits 12 to 8 hold the device type.
    EXPECT_EQ(words[0] >> 14, 2) << "packet device";
    EXPECT_EQ((words[0] >> 8) & 0x1F, 5) << "CD-ROM";
    std::string model;
    for (int w = 27; w <= 46; ++w) {
        // Identify strings keep the earlier character in the high byte, the reverse of packet
        // data: "CD" arrives as 4344h.
        model += static_cast<char>(words[w] >> 8);
        model += static_cast<char>(words[w] & 0xFF);
    }
    EXPECT_EQ(model.substr(0, 16), "CD-ROM OX-5200  ");
}

// The settings are the same for each test, so the disk is a plain member attached in the
// constructor. It must stay below pc, whose clock it is built with.
class HardDiskTest : public testing::Test {
  protected:
    HardDiskTest() {
        pc.primary.attach(0, disk);
        host.select(SELECT_DEVICE_0);
    }
    Pc pc;
    HardDisk disk{pc.clock(), HardDiskSettings{.model = "TEST DISK 42"}};
    Host host{pc, PRIMARY_BASE};
};

TEST_F(HardDiskTest, ReadyAtOnceWithTheAtaSignature) {
    EXPECT_EQ(host.alt_status(), ST_DRDY | ST_DSC);
    EXPECT_EQ(host.in(SECTOR_COUNT), 0x01);
    EXPECT_EQ(host.in(SECTOR_NUMBER), 0x01);
    EXPECT_EQ(host.in(CYLINDER_LOW), 0x00);
    EXPECT_EQ(host.in(CYLINDER_HIGH), 0x00);
}

TEST_F(HardDiskTest, AbortsThePacketDeviceCommands) {
    // No reset separates the commands, so the later ones also show that the disk still takes
    // commands after an abort.
    for (const std::uint8_t command : {CMD_DEVICE_RESET, CMD_PACKET, CMD_IDENTIFY_PACKET_DEVICE}) {
        host.out(COMMAND, command);
        EXPECT_EQ(host.alt_status(), ST_DRDY | ST_DSC | ST_ERR) << int{command};
        EXPECT_EQ(host.in(ERROR), 0x04) << int{command};
        // Nothing asks for a command packet.
        host.out_data(0x0012);
        // The word written above would be the start of an INQUIRY packet. It must not start a
        // transfer.
        EXPECT_EQ(host.in(STATUS)&ST_DRQ, 0);
    }
}

TEST_F(HardDiskTest, IdentifyDeviceGivesTheModel) {
    host.out(COMMAND, CMD_IDENTIFY_DEVICE);
    ASSERT_EQ(host.alt_status(), ST_DRDY | ST_DSC | ST_DRQ);
    std::vector<std::uint16_t> words;
    for (int i = 0; i < 256; ++i) {
        words.push_back(host.in_data());
    }
    EXPECT_EQ(host.in(STATUS), ST_DRDY | ST_DSC);
    EXPECT_EQ(words[0] & 0x8000, 0) << "an ATA device";
    std::string model;
    // Six words give exactly the 12 characters of the model set in the fixture; the padding after
    // it is not compared.
    for (int w = 27; w <= 32; ++w) {
        model += static_cast<char>(words[w] >> 8);
        model += static_cast<char>(words[w] & 0xFF);
    }
    EXPECT_EQ(model, "TEST DISK 42");
}

// The reset arrives while 256 words of identify data are waiting, which must be discarded for good
// and not just held back while the disk is busy.
TEST_F(HardDiskTest, SoftResetDropsTheCommandAndTakesTheResetTime) {
    host.out(COMMAND, CMD_IDENTIFY_DEVICE);
    ASSERT_EQ(host.alt_status() & ST_DRQ, ST_DRQ);
    host.out(DEVICE_CONTROL, 0x04);
    // Longer than the disk's whole reset time, so BSY here shows that the time does not run while
    // SRST is held.
    pc.wait_us(5000);
    EXPECT_EQ(host.alt_status(), ST_BSY);
    EXPECT_EQ(host.in_data(), 0x0000) << "the identify data went with the reset";
    host.out(DEVICE_CONTROL, 0x00);
    pc.wait_us(1900);  // the disk's reset time is 2 ms
    EXPECT_EQ(host.alt_status(), ST_BSY);
    pc.wait_us(100);
    EXPECT_EQ(host.alt_status(), ST_DRDY | ST_DSC);
    // Read again once the disk is ready, as leftover data could otherwise reappear after the busy
    // phase.
    EXPECT_EQ(host.in_data(), 0x0000);
}

TEST_F(HardDiskTest, SoftResetBringsBackTheSignature) {
    // A value unlike the signature's 01h, so that the check below can tell a restored register
    // from an untouched one.
    host.out(SECTOR_COUNT, 0x42);
    host.out(DEVICE_CONTROL, 0x04);
    EXPECT_EQ(host.alt_status(), ST_BSY);
    host.out(DEVICE_CONTROL, 0x00);
    ASSERT_TRUE(host.wait_not_busy());
    EXPECT_EQ(host.in(SECTOR_COUNT), 0x01);
    EXPECT_EQ(host.in(STATUS), ST_DRDY | ST_DSC);
}

}  // namespace
