// Each named setting and fault of the drive under update, applied by name as the harness does,
// and what the host then meets on the bus.

#include "platform/sim/drive_faults.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "drive_test_bus.hpp"

namespace {

using namespace drive_test;
using odflash::sim::DriveFaults;

DriveFaults with_fault(std::string_view name, std::uint64_t value) {
    DriveFaults faults;
    for (const auto& row : odflash::sim::drive_fault_rows()) {
        if (row.name == name) {
            row.apply(faults, row.takes_value ? value : row.default_value);
            return faults;
        }
    }
    ADD_FAILURE() << "no fault named " << name;
    return faults;
}

TEST(DriveFaultTable, NamesAreUniqueAndDocumented) {
    std::set<std::string_view> names;
    for (const auto& row : odflash::sim::drive_fault_rows()) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_EQ(row.name.substr(0, 6), "drive-") << row.name;
        EXPECT_FALSE(row.help.empty()) << row.name;
        EXPECT_NE(row.apply, nullptr) << row.name;
    }
}

struct RowCase {
    std::string_view name;
    std::uint64_t value;
    DriveFaults expected;
};

DriveFaults expect(void (*change)(DriveFaults&)) {
    DriveFaults faults;
    change(faults);
    return faults;
}

class DriveFaultRow : public testing::TestWithParam<RowCase> {};

TEST_P(DriveFaultRow, SetsItsField) {
    EXPECT_TRUE(with_fault(GetParam().name, GetParam().value) == GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriveFaultRow,
    testing::Values(
        RowCase{"drive-entry-byte", 0x33, expect([](DriveFaults& f) { f.entry_byte = 0x33; })},
        RowCase{"drive-reset-busy-ms", 2500,
                expect([](DriveFaults& f) { f.reset_busy_us = 2'500'000; })},
        RowCase{"drive-bus-latency-us", 0, expect([](DriveFaults& f) { f.bus_latency_us = 0; })},
        RowCase{"drive-no-unit-attention", 0,
                expect([](DriveFaults& f) { f.unit_attention_after_reset = false; })},
        RowCase{"drive-in-download-mode", 0,
                expect([](DriveFaults& f) { f.download_mode_at_power_up = true; })},
        RowCase{"drive-refuses-leave", 0, expect([](DriveFaults& f) { f.refuses_leave = true; })},
        RowCase{"drive-no-download-confirm", 0,
                expect([](DriveFaults& f) { f.never_confirms_download = true; })},
        RowCase{"drive-ignores-entry-byte", 0,
                expect([](DriveFaults& f) { f.ignores_entry_byte = true; })},
        RowCase{"drive-inquiry-error", 0,
                expect([](DriveFaults& f) { f.inquiry_reports_error = true; })},
        RowCase{"drive-vanishes", 7, expect([](DriveFaults& f) { f.vanish_after_cycles = 7; })},
        RowCase{"drive-firmware-damaged", 0,
                expect([](DriveFaults& f) { f.firmware_damaged = true; })}));

struct EntryFaultCase {
    std::string_view fault;
    std::uint64_t value;
    std::uint8_t entry_byte;
    std::array<std::uint8_t, 2> statuses;
    bool in_download_mode;
};

class EntryFaults : public testing::TestWithParam<EntryFaultCase> {};

TEST_P(EntryFaults, EntryAnswersAsTheFaultSays) {
    const EntryFaultCase& c = GetParam();
    DriveRig rig(with_fault(c.fault, c.value));
    rig.power_on();
    rig.host.reset();
    EXPECT_EQ(rig.enter(c.entry_byte), c.statuses);
    EXPECT_EQ(rig.drive().in_download_mode(), c.in_download_mode);
    if (!c.in_download_mode) {
        EXPECT_FALSE(rig.wait_ready(1'000'000)) << "70h never shows";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, EntryFaults,
    testing::Values(
        // A drive that expects another byte rejects the usual one...
        EntryFaultCase{"drive-entry-byte", 0x33, ENTRY_BYTE, {0x41, 0x41}, false},
        // ...and takes its own.
        EntryFaultCase{"drive-entry-byte", 0x33, 0x33, {0x70, 0x70}, true},
        // A drive that does not check the byte takes any.
        EntryFaultCase{"drive-ignores-entry-byte", 0, 0x00, {0x70, 0x70}, true},
        // A drive that never confirms: both commands complete as plain commands.
        EntryFaultCase{"drive-no-download-confirm", 0, ENTRY_BYTE, {0x50, 0x50}, false}));

TEST(DriveFaults, StillInDownloadModeAtPowerUp) {
    DriveRig rig(with_fault("drive-in-download-mode", 0));
    rig.power_on();
    EXPECT_EQ(rig.host.in(STATUS), DOWNLOAD_READY);
    EXPECT_TRUE(rig.drive().in_download_mode());
    // It still answers a reset and INQUIRY, so a host can find and identify it.
    EXPECT_EQ(rig.host.reset(), DOWNLOAD_READY);
    EXPECT_EQ(rig.host.packet(inquiry_cdb(36)).data.size(), 36u);
    EXPECT_EQ(rig.read(0x3000), rig.flash()[0x3000]);
    rig.leave();
    ASSERT_TRUE(rig.host.wait_not_busy());
    EXPECT_EQ(rig.host.in(STATUS), 0x00);
    EXPECT_FALSE(rig.drive().in_download_mode());
}

TEST(DriveFaults, RefusesToLeave) {
    DriveRig rig(with_fault("drive-refuses-leave", 0));
    rig.power_on();
    rig.enter();
    rig.leave();
    EXPECT_EQ(rig.host.in(STATUS), DOWNLOAD_READY);
    rig.pc.wait_us(100'000);
    EXPECT_EQ(rig.host.in(STATUS), DOWNLOAD_READY);
    EXPECT_TRUE(rig.drive().in_download_mode());
}

TEST(DriveFaults, InquiryReportsErrorAfterItsData) {
    DriveRig rig(with_fault("drive-inquiry-error", 0));
    rig.power_on();
    const PacketRun run = rig.host.packet(inquiry_cdb(36));
    EXPECT_EQ(run.data.size(), 36u);
    EXPECT_EQ(run.status, ST_DRDY | ST_ERR);
    EXPECT_EQ(run.error >> 4, 0x4) << "HARDWARE ERROR";
}

struct VanishCase {
    std::uint64_t cycles;
};

class Vanishing : public testing::TestWithParam<VanishCase> {};

TEST_P(Vanishing, DropsOffTheBusAfterItsCycles) {
    DriveRig rig(with_fault("drive-vanishes", GetParam().cycles));
    rig.flash()[0x4444] = 0x44;
    rig.power_on();
    rig.enter();
    for (std::uint64_t i = 0; i < GetParam().cycles; ++i) {
        ASSERT_TRUE(rig.open(0x4444)) << "cycle " << i;
        EXPECT_EQ(rig.read_pair(0x4444), 0x44) << "cycle " << i;
    }
    EXPECT_FALSE(rig.open(0x4444));
    EXPECT_EQ(rig.host.in(STATUS), 0xFF) << "the lines float";
    EXPECT_EQ(rig.host.alt_status(), 0xFF);
    EXPECT_EQ(rig.host.in(SECTOR_NUMBER), 0xFF);
    // Only a power cycle brings it back.
    rig.drive().power_up();
    EXPECT_EQ(rig.host.in(STATUS), 0x00);
}

INSTANTIATE_TEST_SUITE_P(Counts, Vanishing,
                         testing::Values(VanishCase{0},  // gone at the first cycle
                                         VanishCase{1}, VanishCase{25}));

// A drive whose flash holds no firmware its boot code will start: the boot loop holds BSY and
// answers nothing but the download-mode entry, which it takes although BSY shows.
TEST(DriveFaults, DamagedFirmwareHoldsBusyYetTakesTheEntry) {
    DriveRig rig(with_fault("drive-firmware-damaged", 0));
    const auto block = identity_block("1.07");
    std::copy(block.begin(), block.end(), rig.flash().begin() + 0x100);
    rig.power_on();
    EXPECT_EQ(rig.host.alt_status(), ST_BSY);
    rig.host.out(COMMAND, CMD_DEVICE_RESET);
    EXPECT_FALSE(rig.host.wait_not_busy(10'000'000)) << "far beyond a host's reset wait";
    const PacketRun inquiry = rig.host.packet(inquiry_cdb(36));
    EXPECT_FALSE(inquiry.packet_requested);
    EXPECT_TRUE(inquiry.data.empty());
    rig.host.out(COMMAND, CMD_IDENTIFY_PACKET_DEVICE);
    EXPECT_EQ(rig.host.alt_status(), ST_BSY);

    // A wrong entry byte is not taken; the right one is, and the bus is the normal one.
    EXPECT_EQ(rig.enter(0x00)[0], ST_BSY);
    EXPECT_EQ(rig.enter(), (std::array<std::uint8_t, 2>{DOWNLOAD_READY, DOWNLOAD_READY}));
    EXPECT_TRUE(rig.drive().in_download_mode());
    EXPECT_EQ(rig.read(0x100), 0x05);

    // Leaving without a write goes back to the loop.
    rig.leave();
    rig.pc.wait_us(100'000);
    EXPECT_EQ(rig.host.alt_status(), ST_BSY);
    EXPECT_TRUE(rig.drive().in_boot_loop());

    // Written, then left: the boot code starts the firmware, which answers as its model.
    EXPECT_EQ(rig.enter(), (std::array<std::uint8_t, 2>{DOWNLOAD_READY, DOWNLOAD_READY}));
    rig.program(0x7000, 0x00);
    EXPECT_EQ(rig.read(0x7000), 0x00);
    rig.leave();
    ASSERT_TRUE(rig.host.wait_not_busy());
    EXPECT_FALSE(rig.drive().in_boot_loop());
    rig.host.reset();
    rig.host.packet(start_stop_cdb());  // takes the UNIT ATTENTION of the restart
    const PacketRun answer = rig.host.packet(inquiry_cdb(36));
    ASSERT_EQ(answer.data.size(), 36u);
    EXPECT_EQ(std::string(answer.data.begin() + 32, answer.data.end()), "1.07");

    // The fault holds for every power-up: the next one runs the loop again.
    rig.drive().power_up();
    EXPECT_EQ(rig.host.alt_status(), ST_BSY);
}

TEST(DriveFaults, ResetBusyTimeIsSettableInMilliseconds) {
    DriveRig rig(with_fault("drive-reset-busy-ms", 2500));
    rig.power_on();
    rig.host.out(COMMAND, CMD_DEVICE_RESET);
    rig.pc.wait_us(2'499'000);
    EXPECT_EQ(rig.host.alt_status(), ST_BSY) << "longer than a host's 2 s reset wait";
    rig.pc.wait_us(1'000);
    EXPECT_EQ(rig.host.alt_status(), 0x00);
}

TEST(DriveFaults, WithoutUnitAttentionTheFirstStopSucceeds) {
    DriveRig rig(with_fault("drive-no-unit-attention", 0));
    rig.power_on();
    rig.host.reset();
    EXPECT_EQ(rig.host.packet(start_stop_cdb()).status, ST_DRDY | ST_DSC);
}

}  // namespace
