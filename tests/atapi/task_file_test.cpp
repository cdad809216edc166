// The task-file primitives against a scripted device on the simulated PC: the exact register
// sequences, the bounded waits and what each answer leaves behind.

#include "atapi/task_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "atapi/drive_position.hpp"
#include "atapi/task_file_pacing.hpp"
#include "platform/sim/ide_channel.hpp"
#include "platform/sim/sim_machine.hpp"
#include "scripted_device.hpp"

namespace odflash::test {
namespace {

using Trace = std::vector<std::string>;

// Status values as the drive shows them.
constexpr std::uint8_t IDLE = 0x50;  // DRDY DSC
// Only BSY is set, with neither DRQ nor ERR, so a wait for a data request keeps polling on it,
// while a closing check of the ERR bit finds no error in it.
constexpr std::uint8_t BUSY = 0x80;
constexpr std::uint8_t PACKET_REQ = 0x58;  // DRDY DSC DRQ
constexpr std::uint8_t CHECK = 0x51;       // DRDY DSC ERR
constexpr std::uint8_t DOWNLOAD = 0x70;    // DRDY DF DSC

// Appends the whole group of lines the given number of times, so a polling loop can be written as
// one read and pause pair and a count. A count of 0 gives an empty trace.
Trace repeat(const Trace& lines, int times) {
    Trace out;
    for (int i = 0; i < times; ++i) {
        out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

// Concatenates the parts in order, which lets an expected trace mix fixed accesses with the output
// of repeat.
Trace join(std::initializer_list<Trace> parts) {
    Trace out;
    for (const Trace& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Counts the lines that start with the prefix; a match further along the line does not count. The
// prefix need not end at a word, so "out" takes in both out8 and out16 lines, while "out8" leaves
// the packet words out.
std::size_t count_lines(const Trace& trace, const std::string& prefix) {
    std::size_t count = 0;
    for (const std::string& line : trace) {
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

// 36 bytes of INQUIRY data as the 18 little-endian words the drive sends.
std::vector<std::uint16_t> inquiry_words(const char* vendor8, const char* product16,
                                         const char* revision4) {
    // The header bytes not listed are zero. The texts go to fixed offsets, 8, 16 and 32, and are
    // copied by length rather than up to a terminator, so a text may hold a zero byte inside. Each
    // argument must supply its full 8, 16 or 4 characters.
    std::uint8_t bytes[36] = {0x05, 0x80, 0x00, 0x31, 0x5B, 0x00, 0x00, 0x00};
    std::memcpy(bytes + 8, vendor8, 8);
    std::memcpy(bytes + 16, product16, 16);
    std::memcpy(bytes + 32, revision4, 4);
    std::vector<std::uint16_t> words;
    for (int k = 0; k < 18; ++k) {
        // The byte at the lower offset becomes the low half of the word: 05h, 80h gives 8005h, and
        // "KV" gives 564Bh, as the INQUIRY trace below shows.
        words.push_back(static_cast<std::uint16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8));
    }
    return words;
}

// Keeps every port access and pause as a text line, which the exact comparisons need. It suits
// waits of a few hundred reads, not the millions of wait_status.
sim::SimConfig traced() {
    sim::SimConfig config;
    config.trace_to_memory = true;
    return config;
}

// One scripted drive that can be moved between the four positions, and a TaskFile already pointed
// at it. Tests set the drive's scripts first, then call one primitive and compare the trace, the
// answer and the state left behind.
class TaskFileTest : public ::testing::Test {
  protected:
    // The channels outlive the machine that points at them.
    sim::IdeChannel primary;
    sim::IdeChannel secondary;
    // Must be declared before the drive and the task file: the drive is built from this machine's
    // clock and the task file from the machine itself.
    sim::SimMachine machine{traced()};
    ScriptedDevice drive{machine.clock(), {{0, IDLE}}};
    TaskFile task_file{machine};

    // Both channels are attached even though the drive occupies one slot, so a test can select a
    // position on the other channel and find it empty.
    void SetUp() override {
        machine.attach_ide_channel(0, &primary);
        machine.attach_ide_channel(1, &secondary);
        put_drive_at(1);
    }

    // Empties all four slots before attaching, since the single device must not answer at its old
    // position as well. It also selects the new position in the task file but writes no port, so
    // the trace is still empty afterwards.
    void put_drive_at(std::uint8_t position) {
        primary.detach(0);
        primary.detach(1);
        secondary.detach(0);
        secondary.detach(1);
        sim::IdeChannel& channel = position <= 2 ? primary : secondary;
        // Odd positions are device 0 and even ones device 1: position 3 gives (3 - 1) % 2 = 0 on
        // the secondary channel, position 4 gives 1.
        channel.attach(static_cast<std::uint8_t>((position - 1) % 2), drive);
        ASSERT_TRUE(task_file.select_position(position));
    }

    // Selects the drive's slot on its channel as a preceding command would have.
    void select_slot() {
        // Offset 6 is the device/head register. The write adds a line to the trace, so tests that
        // compare a primitive's own accesses note the trace length after this call.
        machine.port_out8(task_file.task_file_base() + 6, task_file.device_select());
    }

    // Returns a copy of everything traced since the machine was built and clears nothing. A test
    // that wants one call's lines must cut off the earlier ones itself.
    Trace take_trace() { return machine.trace(); }
};

TEST_F(TaskFileTest, SelectPositionSetsBaseAndDeviceForTheFourPositions) {
    struct Row {
        std::uint8_t number;
        std::uint16_t base;
        std::uint8_t device;
    };
    for (const Row row :
         {Row{1, 0x1F0, 0xA0}, Row{2, 0x1F0, 0xB0}, Row{3, 0x170, 0xA0}, Row{4, 0x170, 0xB0}}) {
        // A new object for each row, so that neither the selection made in SetUp nor the row
        // before can supply the expected values.
        TaskFile fresh(machine);
        EXPECT_TRUE(fresh.select_position(row.number));
        EXPECT_EQ(fresh.task_file_base(), row.base) << int(row.number);
        EXPECT_EQ(fresh.device_select(), row.device) << int(row.number);
        EXPECT_EQ(fresh.drive_position(), 0) << "selecting sets no position number";
        EXPECT_FALSE(fresh.position_forced()) << int(row.number);
    }
    for (const std::uint8_t number : {0, 5, 255}) {
        TaskFile fresh(machine);
        // Selecting position 2 first gives the refused call something to preserve: 1F0h with B0h
        // differs both from a new object's zeros and from position 1.
        ASSERT_TRUE(fresh.select_position(2));
        EXPECT_FALSE(fresh.select_position(number));
        EXPECT_EQ(fresh.task_file_base(), 0x1F0);
        EXPECT_EQ(fresh.device_select(), 0xB0);
    }
}

// The command line's number is kept whatever it is; only 1 to 4 selects and forces a position.
TEST_F(TaskFileTest, NamedPositionIsKeptAndOnlyOneToFourForced) {
    struct Row {
        std::uint8_t number;
        bool forced;
        std::uint16_t base;  // the position in use afterwards
        std::uint8_t device;
    };
    // clang-format off
    constexpr Row ROWS[] = {
        {0, false, 0x1F0, 0xB0},    // no position: a scan, the earlier selection kept
        {1, true, 0x1F0, 0xA0},
        {2, true, 0x1F0, 0xB0},
        {3, true, 0x170, 0xA0},
        {4, true, 0x170, 0xB0},
        {5, false, 0x1F0, 0xB0},    // no such position: a scan
        {255, false, 0x1F0, 0xB0},  // "-1" in eight bits
    };
    // clang-format on
    for (const Row& row : ROWS) {
        TaskFile fresh(machine);
        // Position 2 is the earlier selection that rows 0, 5 and 255 must leave in place. Its B0h
        // tells a kept selection apart from a fall back to position 1, which would show A0h.
        ASSERT_TRUE(fresh.select_position(2));
        const DrivePositionEntry* entry = fresh.name_position(row.number);
        // Compares pointers, so the call must hand back the very table entry that the lookup finds
        // for this number, or the same null when there is none.
        EXPECT_EQ(entry, find_drive_position(row.number)) << int(row.number);
        // The number is stored even when it selects nothing, so a drive position of 5 or 255 does
        // not mean that such a position is in use; position_forced tells the two apart.
        EXPECT_EQ(fresh.drive_position(), row.number);
        EXPECT_EQ(fresh.position_forced(), row.forced) << int(row.number);
        EXPECT_EQ(fresh.task_file_base(), row.base) << int(row.number);
        EXPECT_EQ(fresh.device_select(), row.device) << int(row.number);
    }
}

// Discovery's acceptance takes the number, ends the forcing and hands over the timed-out reset
// once.
TEST_F(TaskFileTest, AcceptedPositionClearsForcedAndTheTimedOutReset) {
    put_drive_at(1);
    ASSERT_NE(task_file.name_position(3), nullptr);  // nothing on the secondary channel: FFh
    EXPECT_EQ(task_file.reset_drive(), ResetResult::StayedBusy);
    // The answer is the timed-out flag as it stood before the call, not whether the position was
    // taken. Accepting clears the flag, which is why the second call below answers false although
    // it stores its number too.
    EXPECT_TRUE(task_file.accept_position(3));
    EXPECT_EQ(task_file.drive_position(), 3);
    EXPECT_FALSE(task_file.position_forced());
    EXPECT_FALSE(task_file.reset_timed_out());
    // The last status read by the reset outlives the acceptance; just the flag is cleared.
    EXPECT_EQ(task_file.reset_status(), 0xFF);
    EXPECT_FALSE(task_file.accept_position(1));
    EXPECT_EQ(task_file.drive_position(), 1);
    // The base still belongs to position 3 while the stored number is 1, so a caller must select a
    // position itself before or after accepting it.
    EXPECT_EQ(task_file.task_file_base(), 0x170) << "accepting selects nothing";
}

TEST_F(TaskFileTest, StartsWithNoPositionAndTheInitialIdentities) {
    EXPECT_EQ(task_file.before_identity().vendor_text(), "KV      ");
    EXPECT_EQ(task_file.before_identity().product_text(), "DVD-ROM QMX4417C");
    // This initial revision is what a run shows when no INQUIRY has succeeded, as the failing
    // INQUIRY tests below confirm.
    EXPECT_EQ(task_file.before_identity().revision_text(), "1st ");
    EXPECT_EQ(task_file.after_identity().vendor_text(), "KV      ");
    EXPECT_EQ(task_file.after_identity().product_text(), "DVD-ROM QMX4417C");
    EXPECT_EQ(task_file.after_identity().revision_text(), "    ");
    EXPECT_EQ(task_file.alternate_model_text(), "QMX-4417C");
    // SetUp has already selected a position in the fixture's task file, so the zero base and
    // device can be seen only on a new object.
    const TaskFile fresh(machine);
    EXPECT_EQ(fresh.task_file_base(), 0);
    EXPECT_EQ(fresh.device_select(), 0);
    EXPECT_EQ(fresh.drive_position(), 0);
    EXPECT_FALSE(fresh.position_forced());
    EXPECT_FALSE(fresh.reset_timed_out());
}

// The image's identity block replaces the after identity; the drive's own stays.
TEST_F(TaskFileTest, AfterIdentityTakesTheImagesInquiryTexts) {
    std::array<std::uint8_t, INQUIRY_DATA_BYTES> inquiry{};
    // 8 + 16 + 4 characters, 28 in all, placed from byte 8 so that they end at byte 35, the last
    // one of the revision field.
    const std::string texts = "KV      DVD-ROM QMX4417C1.06";
    std::copy(texts.begin(), texts.end(), inquiry.begin() + 8);
    task_file.take_after_identity(inquiry);
    EXPECT_EQ(task_file.after_identity().vendor_text(), "KV      ");
    EXPECT_EQ(task_file.after_identity().product_text(), "DVD-ROM QMX4417C");
    EXPECT_EQ(task_file.after_identity().revision_text(), "1.06");
    EXPECT_EQ(task_file.before_identity().revision_text(), "1st ");
}

// ---- reset_drive ----

TEST_F(TaskFileTest, ResetOfAReadyDriveReadsOnceWithoutPause) {
    // No bit is set, so the first read already ends the wait. The status is polled through the
    // alternate status register, 3F6h here, and the pause comes after a busy read, not before the
    // first one.
    drive.after_command[0x08] = {{0, 0x00}};
    EXPECT_EQ(task_file.reset_drive(), ResetResult::NotBusy);
    EXPECT_FALSE(task_file.reset_timed_out());
    EXPECT_EQ(take_trace(), (Trace{"out8 1f6 a0", "out8 1f7 08", "in8 3f6 00"}));
}

TEST_F(TaskFileTest, ResetWaitsInPausesOfTenMillisecondsWhileBusy) {
    put_drive_at(4);
    // The reads fall at about 0, 10, 20, 30 and 40 ms. The first four are still inside the 35 ms
    // of busy and cost a pause each; the fifth sees 00h.
    drive.after_command[0x08] = {{0, BUSY}, {35'000, 0x00}};
    EXPECT_EQ(task_file.reset_drive(), ResetResult::NotBusy);
    EXPECT_FALSE(task_file.reset_timed_out());
    EXPECT_EQ(take_trace(), join({{"out8 176 b0", "out8 177 08"},
                                  repeat({"in8 376 80", "delay 10"}, 4),
                                  {"in8 376 00"}}));
}

TEST_F(TaskFileTest, ResetOnAnEmptyPositionGivesUpAfterTwoHundredPauses) {
    put_drive_at(1);
    ASSERT_TRUE(task_file.select_position(3));  // nothing on the secondary channel: FFh
    EXPECT_EQ(task_file.reset_drive(), ResetResult::StayedBusy);
    EXPECT_TRUE(task_file.reset_timed_out());
    // 200 pauses stand between 201 reads: the status is read once more after the last pause before
    // the reset gives up. FFh has bit 7 set, so an empty channel looks like a busy drive.
    EXPECT_EQ(take_trace(), join({{"out8 176 a0", "out8 177 08"},
                                  repeat({"in8 376 ff", "delay 10"}, 200),
                                  {"in8 376 ff"}}));
    EXPECT_EQ(machine.stats().pause_total_ms, 2000u);
}

TEST_F(TaskFileTest, ResetThatClearsBusyOnTheLastReadStillSucceeds) {
    // Ready on read 201, after the 200th pause.
    drive.after_command[0x08] = {{0, BUSY}, {1'995'000, 0x00}};
    // Read 200 comes after 199 pauses, at about 1,990 ms, and is still busy; read 201 comes at
    // about 2,000 ms, past the change at 1,995 ms.
    EXPECT_EQ(task_file.reset_drive(), ResetResult::NotBusy);
    EXPECT_FALSE(task_file.reset_timed_out());
    EXPECT_EQ(machine.stats().pauses, 200u);
}

// ---- stop_unit ----

TEST_F(TaskFileTest, StopUnitWritesTheRegistersAndPacketInOrder) {
    // stop_unit writes no device/head register, as its trace shows, so the device has to be
    // selected beforehand. inquire_drive differs in this and selects for itself.
    select_slot();
    // The scripted device ignores a command without a script: its status would stay at 50h, and
    // the wait for the packet request would run out.
    drive.after_command[0xA0] = {{0, PACKET_REQ}};
    drive.after_packet = {{0, IDLE}};
    const std::size_t before = take_trace().size();
    EXPECT_EQ(task_file.stop_unit(), PacketResult::Done);
    const Trace trace = take_trace();
    // The packet starts with opcode 1Bh, START STOP UNIT, in the low half of the first word. The
    // third word carries byte 4, whose start bit is zero, which makes it a stop. Readiness and
    // completion are polled at 3F6h, the packet request and the final result at 1F7h.
    EXPECT_EQ(
        Trace(trace.begin() + static_cast<long>(before), trace.end()),
        (Trace{"in8 3f6 50", "out8 1f1 00", "out8 1f4 00", "out8 1f5 00", "out8 1f7 a0",
               "in8 1f7 58", "out16 1f0 001b", "out16 1f0 0000", "out16 1f0 0000", "out16 1f0 0000",
               "out16 1f0 0000", "out16 1f0 0000", "in8 3f6 50", "in8 1f7 50"}));
    EXPECT_EQ(drive.commands, (std::vector<std::uint8_t>{0xA0}));
}

// How stop_unit meets each phase of a drive: a status script from the call on, one after the
// PACKET command and one after the sixth packet word; then what it answers and what the trace
// holds of it.
struct StopUnitCase {
    const char* what;
    // Started right before the call, so its times count from there; the other two scripts count
    // from their own events.
    StatusScript at_call;
    StatusScript after_packet_command;
    StatusScript after_packet;
    PacketResult result;
    // Covers two phases, the wait for a ready drive and the wait for the packet request, since
    // both pause 5 ms. The completion wait has its own 20 ms pause and is counted separately.
    std::size_t pauses_of_5_ms;
    std::size_t pauses_of_20_ms;
    std::size_t register_writes;  // features, cylinder low and high, command
    std::size_t packet_words;
    // Polls of the packet request plus the final status read. In the first case that is 3 + 1 = 4:
    // two busy reads, the one showing 58h, and the last.
    std::size_t status_reads;
    // Polls of the ready wait plus those of the completion wait. In the first case that is 4 + 4 =
    // 8, one more than the pauses in each phase.
    std::size_t alternate_status_reads;
    const char* last_line;
};

// clang-format off
const std::vector<StopUnitCase> STOP_UNIT_CASES = {
    // Busy 12 ms before the command (3 pauses of 5 ms), 7 ms before the packet request (2), 50 ms
    // after the packet (3 of 20 ms).
    {"pauses in every phase", {{0, BUSY}, {12'000, IDLE}}, {{0, BUSY}, {7'000, PACKET_REQ}},
     {{0, BUSY}, {50'000, IDLE}}, PacketResult::Done, 5, 3, 4, 6, 4, 8, "in8 1f7 50"},
    {"error after the packet", {{0, IDLE}}, {{0, PACKET_REQ}}, {{0, CHECK}},
     PacketResult::CheckError, 0, 0, 4, 6, 2, 2, "in8 1f7 51"},
    // A drive that never gets ready for the command: not one register is written.
    {"stuck busy", {{0, BUSY}}, {{0, PACKET_REQ}}, {{0, IDLE}},
     PacketResult::NotReady, 200, 0, 0, 0, 0, 201, "in8 3f6 80"},
    {"stuck requesting data", {{0, PACKET_REQ}}, {{0, PACKET_REQ}}, {{0, IDLE}},
     PacketResult::NotReady, 200, 0, 0, 0, 0, 201, "in8 3f6 58"},
    // The PACKET command is written, the packet never.
    {"no packet request", {{0, IDLE}}, {{0, BUSY}}, {{0, IDLE}},
     PacketResult::NotReady, 200, 0, 4, 0, 201, 1, "in8 1f7 80"},
    // The completion wait runs out and the status is read anyway: BSY 80h carries no ERR bit.
    {"busy after the packet", {{0, IDLE}}, {{0, PACKET_REQ}}, {{0, BUSY}},
     PacketResult::Done, 0, 200, 4, 6, 2, 202, "in8 1f7 80"},
};
// clang-format on

TEST_F(TaskFileTest, StopUnitWaitsOutEachPhaseAndGivesUpWhereTheDriveDoes) {
    for (const StopUnitCase& c : STOP_UNIT_CASES) {
        select_slot();
        // Replaces whatever script the previous case left running. All cases share one drive and
        // one machine, whose clock and trace carry on from case to case.
        drive.start(c.at_call);
        drive.after_command[0xA0] = c.after_packet_command;
        drive.after_packet = c.after_packet;
        const std::size_t before = take_trace().size();
        EXPECT_EQ(task_file.stop_unit(), c.result) << c.what;
        const Trace all = take_trace();
        const Trace trace(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(count_lines(trace, "delay 5"), c.pauses_of_5_ms) << c.what;
        EXPECT_EQ(count_lines(trace, "delay 20"), c.pauses_of_20_ms) << c.what;
        EXPECT_EQ(count_lines(trace, "out8"), c.register_writes) << c.what;
        EXPECT_EQ(count_lines(trace, "out16 1f0"), c.packet_words) << c.what;
        EXPECT_EQ(count_lines(trace, "in8 1f7"), c.status_reads) << c.what;
        EXPECT_EQ(count_lines(trace, "in8 3f6"), c.alternate_status_reads) << c.what;
        // Ends the test on an empty trace, because calling back() on an empty vector is undefined.
        ASSERT_FALSE(trace.empty()) << c.what;
        EXPECT_EQ(trace.back(), c.last_line) << c.what;
    }
}

// ---- inquire_drive ----

class InquiryTest : public TaskFileTest {
  protected:
    // Sets up a complete INQUIRY: a data request after the command, another after the sixth packet
    // word, and idle once the last of the 18 words has been read. Each test then replaces the one
    // script or text it is about.
    void SetUp() override {
        TaskFileTest::SetUp();
        drive.after_command[0xA0] = {{0, PACKET_REQ}};
        drive.after_packet = {{0, PACKET_REQ}};
        drive.after_data = {{0, IDLE}};
        drive.data_words = inquiry_words("KV      ", "DVD-ROM QMX4417C", "1.23");
    }
};

TEST_F(InquiryTest, InquiryWritesThePacketAndReadsEighteenWords) {
    put_drive_at(2);
    // Each of the three waits here succeeds on its first read and still pauses once afterwards,
    // 10, 15 and 10 ms, before the next step. The packet asks for 24h = 36 bytes, which matches
    // the 18 words read.
    EXPECT_EQ(task_file.inquire_drive(), PacketResult::Done);
    EXPECT_EQ(
        take_trace(),
        join({{"out8 1f6 b0", "in8 3f6 50", "delay 10", "out8 1f1 00", "out8 1f4 00", "out8 1f5 00",
               "out8 1f7 a0", "in8 3f6 58", "delay 15", "out16 1f0 0012", "out16 1f0 0000",
               "out16 1f0 0024", "out16 1f0 0000", "out16 1f0 0000", "out16 1f0 0000", "in8 1f7 58",
               "delay 10"},
              {"in16 1f0 8005", "in16 1f0 3100", "in16 1f0 005b", "in16 1f0 0000", "in16 1f0 564b",
               "in16 1f0 2020", "in16 1f0 2020", "in16 1f0 2020", "in16 1f0 5644", "in16 1f0 2d44",
               "in16 1f0 4f52", "in16 1f0 204d", "in16 1f0 4d51", "in16 1f0 3458", "in16 1f0 3134",
               "in16 1f0 4337", "in16 1f0 2e31", "in16 1f0 3332"},
              {"in8 1f7 50"}}));
    EXPECT_EQ(task_file.before_identity().vendor_text(), "KV      ");
    EXPECT_EQ(task_file.before_identity().product_text(), "DVD-ROM QMX4417C");
    EXPECT_EQ(task_file.before_identity().revision_text(), "1.23");
    EXPECT_EQ(task_file.inquiry_data()[0], 0x05);
    EXPECT_EQ(task_file.inquiry_data()[35], '3');
}

TEST_F(InquiryTest, InquiryWithErrorKeepsTheEarlierIdentity) {
    drive.after_data = {{0, CHECK}};
    // Texts unlike the initial identity, so that copying them in spite of the error would show in
    // the checks below.
    drive.data_words = inquiry_words("OTHER   ", "SOME CD DRIVE   ", "9.99");
    EXPECT_EQ(task_file.inquire_drive(), PacketResult::CheckError);
    // The error is looked at after the transfer, so all the words are still taken from the drive
    // before the data is rejected.
    EXPECT_EQ(count_lines(take_trace(), "in16 1f0"), 18u);
    EXPECT_EQ(task_file.before_identity().vendor_text(), "KV      ");
    EXPECT_EQ(task_file.before_identity().product_text(), "DVD-ROM QMX4417C");
    EXPECT_EQ(task_file.before_identity().revision_text(), "1st ");
}

TEST_F(InquiryTest, ZeroByteInTheProductShortensIt) {
    drive.data_words = inquiry_words("KV\0     ", "QMX-4417C\0      ", "2\0  ");
    EXPECT_EQ(task_file.inquire_drive(), PacketResult::Done);
    EXPECT_EQ(task_file.before_identity().vendor_text(), "KV");
    // The text ends at the zero byte and the blanks behind it are dropped. That makes it equal to
    // the alternate model text, which a name padded with blanks would not be.
    EXPECT_EQ(task_file.before_identity().product_text(), "QMX-4417C");
    EXPECT_EQ(task_file.before_identity().revision_text(), "2");
}

TEST_F(InquiryTest, InquiryReadsTheWordsWhateverTheStatusSays) {
    drive.after_packet = {{0, BUSY}};  // no data phase shows up
    drive.after_data = {{0, BUSY}};
    // Running out of data polls is not an error here: the words are read anyway, and the final 80h
    // has no ERR bit. Done therefore does not prove that the drive ever offered data.
    EXPECT_EQ(task_file.inquire_drive(), PacketResult::Done);
    const Trace trace = take_trace();
    EXPECT_EQ(count_lines(trace, "in16 1f0"), 18u);
    EXPECT_EQ(count_lines(trace, "in8 1f7"), 199u + 1u);  // 199 data waits and the final check
}

TEST_F(InquiryTest, PacketAndDataWaitsShareOneCountOfTwoHundredReads) {
    // The packet request shows on the 150th read of its wait (pauses of 15 ms).
    drive.after_command[0xA0] = {{0, BUSY}, {149 * 15'000 - 5'000, PACKET_REQ}};
    drive.after_packet = {{0, BUSY}};
    // The request appears at 149 * 15 - 5 = 2,230 ms: read 149 comes at about 2,220 ms and misses
    // it, read 150 at about 2,235 ms sees it. That leaves 200 - 150 = 50 polls for the data phase.
    EXPECT_EQ(task_file.inquire_drive(), PacketResult::Done);
    const Trace trace = take_trace();
    EXPECT_EQ(count_lines(trace, "in8 3f6"), 1u + 150u);
    // 149 pauses between the 150 reads and one more after the read that succeeds.
    EXPECT_EQ(count_lines(trace, "delay 15"), 150u);
    EXPECT_EQ(count_lines(trace, "in8 1f7"), 50u + 1u);
    // One pause follows the successful ready check. The 50 data polls that fail have 49 pauses
    // between them, with none after the last.
    EXPECT_EQ(count_lines(trace, "delay 10"), 1u + 49u);
}

TEST_F(InquiryTest, InquiryGivesUpOnADriveThatNeverGetsReady) {
    drive.start({{0, BUSY}});
    EXPECT_EQ(task_file.inquire_drive(), PacketResult::NotReady);
    const Trace trace = take_trace();
    EXPECT_EQ(trace.front(), "out8 1f6 a0");
    // The bare "out" prefix covers register and packet writes alike, so the device selection is
    // the single write and no command reaches the busy drive.
    EXPECT_EQ(count_lines(trace, "out"), 1u);
    EXPECT_EQ(count_lines(trace, "in8 3f6"), 200u);
    // 200 reads with 199 pauses between them: this wait does not pause after its last read, unlike
    // those of reset_drive and stop_unit, which make 201 reads and 200 pauses.
    EXPECT_EQ(count_lines(trace, "delay 10"), 199u);
}

TEST_F(InquiryTest, InquiryGivesUpWhenThePacketIsNeverRequested) {
    drive.after_command[0xA0] = {{0, BUSY}};
    EXPECT_EQ(task_file.inquire_drive(), PacketResult::NotReady);
    const Trace trace = take_trace();
    EXPECT_EQ(count_lines(trace, "out16"), 0u);
    // One read for the ready check and the full 200 for the packet request. The shared count
    // starts with the request wait, so the ready check takes nothing from it.
    EXPECT_EQ(count_lines(trace, "in8 3f6"), 1u + 200u);
    EXPECT_EQ(count_lines(trace, "delay 15"), 199u);
    EXPECT_EQ(task_file.before_identity().revision_text(), "1st ");
}

// ---- wait_status ----

class WaitStatusTest : public ::testing::Test {
  protected:
    // Untraced: the long waits make millions of reads.
    sim::IdeChannel primary;
    sim::SimMachine machine{keys_waiting()};
    ScriptedDevice drive{machine.clock(), {{0, IDLE}}};
    TaskFile task_file{machine};

    static sim::SimConfig keys_waiting() {
        sim::SimConfig config;
        // Three keystrokes are waiting from the start, for the test that expects the wait to take
        // them away.
        config.keys = "yes";
        return config;
    }

    void SetUp() override {
        machine.attach_ide_channel(0, &primary);
        primary.attach(0, drive);
        task_file.select_position(1);
    }

    // The drive reaches the value on this status read of the wait (1 us a read).
    void ready_on_read(std::uint64_t read) { drive.start({{0, IDLE}, {read, DOWNLOAD}}); }
};

TEST_F(WaitStatusTest, AnswersOneOnTheLastReadItMakes) {
    // The clock moves on 1 us before a read samples the status, so read n sees the script at n us
    // and the last permitted read is the first to see 70h.
    ready_on_read(WAIT_STATUS_READ_LIMIT);
    const std::uint64_t before = machine.stats().port_accesses;
    EXPECT_EQ(task_file.wait_status(0x70), StatusWait::Seen);
    EXPECT_EQ(machine.stats().port_accesses - before, WAIT_STATUS_READ_LIMIT);
}

TEST_F(WaitStatusTest, GivesUpWithZeroOneReadBeforeTheDriveWouldAnswer) {
    ready_on_read(WAIT_STATUS_READ_LIMIT + 1);
    const std::uint64_t before = machine.stats().port_accesses;
    EXPECT_EQ(task_file.wait_status(0x70), StatusWait::GaveUp);
    EXPECT_EQ(machine.stats().port_accesses - before, WAIT_STATUS_READ_LIMIT);
    EXPECT_EQ(machine.stats().pauses, 0u) << "the wait polls back to back";
}

TEST_F(WaitStatusTest, TheBoundIsSecondsOnAnIsaSpeedBus) {
    // At about 1 us a read the wait must outlast any drive that is still there (well over a
    // second) and still end a hung run within seconds.
    ready_on_read(WAIT_STATUS_READ_LIMIT + 1);
    const std::uint64_t before = machine.virtual_time_us();
    task_file.wait_status(0x70);
    const std::uint64_t waited_us = machine.virtual_time_us() - before;
    // With one read per microsecond these bounds hold the read limit to roughly 2 to 5 million. A
    // change of the limit, or of the simulated cost of a read, has to stay inside them.
    EXPECT_GE(waited_us, 2'000'000u);
    EXPECT_LE(waited_us, 5'000'000u);
}

TEST_F(WaitStatusTest, WantsTheExactValueAndDiscardsKeystrokes) {
    // 71h and 78h hold 70h but are not it; the keys typed meanwhile are taken away.
    drive.start({{0, 0x71}, {5, 0x78}, {10, 0x70}});
    const std::uint64_t before = machine.stats().port_accesses;
    EXPECT_EQ(task_file.wait_status(0x70), StatusWait::Seen);
    // Reads 1 to 4 see 71h, 5 to 9 see 78h and read 10 sees 70h. A test of the 70h bits alone
    // would have ended on the first read.
    EXPECT_EQ(machine.stats().port_accesses - before, 10u);
    EXPECT_FALSE(machine.key_pressed());
}

TEST_F(WaitStatusTest, DoesNotSelectTheDevice) {
    sim::IdeChannel channel;
    // The fixture's machine keeps no trace, so this test builds its own. The channel is declared
    // first because the machine points at it and must be destroyed before it.
    sim::SimMachine traced_machine(traced());
    ScriptedDevice ready(traced_machine.clock(), {{0, DOWNLOAD}});
    channel.attach(1, ready);
    traced_machine.attach_ide_channel(0, &channel);
    TaskFile traced_task_file(traced_machine);
    traced_task_file.select_position(2);
    // The test selects the device by hand, as callers must: wait_status reads whichever device is
    // currently selected. A selection made by the wait itself would show up as a second out8 line.
    traced_machine.port_out8(0x1F6, 0xB0);
    EXPECT_EQ(traced_task_file.wait_status(0x70), StatusWait::Seen);
    EXPECT_EQ(traced_machine.trace(), (Trace{"out8 1f6 b0", "in8 1f7 70"}));
}

// ---- leave_download_mode ----

TEST_F(TaskFileTest, LeaveDownloadModeWritesThreeRegistersAndReadsNothing) {
    put_drive_at(3);
    drive.start({{0, DOWNLOAD}});
    task_file.leave_download_mode();
    // The sector count, at offset 2, must be in place before the command is written. No status is
    // read back, so the call cannot tell whether the drive obeyed; that check is left to the
    // caller.
    EXPECT_EQ(take_trace(), (Trace{"out8 176 a0", "out8 172 08", "out8 177 81"}));
    EXPECT_EQ(drive.commands, (std::vector<std::uint8_t>{0x81}));
    EXPECT_EQ(drive.latched(sim::IdeRegister::SectorCount), 0x08);
}

}  // namespace
}  // namespace odflash::test
