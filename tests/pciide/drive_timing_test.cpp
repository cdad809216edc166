// Drive timing on the simulated PCI IDE controllers: which registers get which values for each
// position and transfer mode, and that no other controller is touched.

#include "pciide/drive_timing.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "pci_trace.hpp"
#include "platform/sim/sim_machine.hpp"

namespace odflash::test {
namespace {

// The SiS IDE function of each SiS preset: bus 0, device 1, function 1.
constexpr std::uint8_t SIS_IDE_DEVFN = 0x09;

// Registers 40h-4Bh before the call: every timing register marked, 4Bh all ones so that the
// mask shows as it is.
constexpr std::array<std::uint8_t, 12> BEFORE{0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5,
                                              0xE6, 0xE7, 0x00, 0x00, 0x00, 0xFF};

// One row of the table test, run on a machine of its own. Positions 1 to 4 are primary master,
// primary slave, secondary master and secondary slave, and each owns the register pair starting at
// 40h + 2 * (position - 1), so position 3 uses 44h and 45h.
struct TimingCase {
    const char* what;
    sim::PciPreset preset;
    std::uint8_t position;
    std::uint16_t mode;
    // Registers that are not listed must keep their BEFORE value. The size also counts as the
    // expected number of configuration writes, so a register that is written belongs here even if
    // its value stays the same, and an empty map demands no write at all. As 4Bh starts as FFh,
    // its value here is the bare AND mask.
    std::map<std::uint8_t, std::uint8_t> changed;  // register -> value afterwards
};

// clang-format off
const std::vector<TimingCase> TIMING_CASES = {
    {"PIO 0 for a primary slave on the 5513", sim::PciPreset::Sis5513, 2, 0x08,
     {{0x42, 0x03}, {0x43, 0x05}, {0x4B, 0xDD}}},
    {"multiword DMA 2 for a secondary master on the 0597", sim::PciPreset::Sis597, 3, 0x22,
     {{0x44, 0x01}, {0x45, 0x03}, {0x4B, 0xF5}}},
    {"PIO 0 for a secondary slave on the 5513 with a 530", sim::PciPreset::Sis5513Sis530, 4, 0x08,
     {{0x46, 0x03}, {0x47, 0x05}, {0x4B, 0x77}}},
    {"multiword DMA 2 for a primary master on the 5513", sim::PciPreset::Sis5513, 1, 0x22,
     {{0x40, 0x01}, {0x41, 0x03}, {0x4B, 0xEE}}},
    {"secondary master on the 5513", sim::PciPreset::Sis5513, 3, 0x08,
     {{0x44, 0x03}, {0x45, 0x05}, {0x4B, 0xBB}}},
    {"secondary slave on the 5513", sim::PciPreset::Sis5513, 4, 0x22,
     {{0x46, 0x01}, {0x47, 0x03}, {0x4B, 0x77}}},
    {"primary master on the 0597", sim::PciPreset::Sis597, 1, 0x08,
     {{0x40, 0x03}, {0x41, 0x05}, {0x4B, 0xFA}}},
    {"primary slave on the 0597", sim::PciPreset::Sis597, 2, 0x08,
     {{0x42, 0x03}, {0x43, 0x05}, {0x4B, 0xBB}}},
    {"secondary slave on the 0597", sim::PciPreset::Sis597, 4, 0x22,
     {{0x46, 0x01}, {0x47, 0x03}, {0x4B, 0x77}}},
    {"primary master on the 5513 with a 530", sim::PciPreset::Sis5513Sis530, 1, 0x22,
     {{0x40, 0x01}, {0x41, 0x03}, {0x4B, 0xEE}}},
    {"primary slave on the 5513 with a 530", sim::PciPreset::Sis5513Sis530, 2, 0x22,
     {{0x42, 0x01}, {0x43, 0x03}, {0x4B, 0xDD}}},
    {"secondary master on the 5513 with a 530", sim::PciPreset::Sis5513Sis530, 3, 0x08,
     {{0x44, 0x03}, {0x45, 0x05}, {0x4B, 0xBB}}},
    // Transfer modes through the tables, all on the primary master of the 5513.
    {"PIO default 00h", sim::PciPreset::Sis5513, 1, 0x00,
     {{0x40, 0x03}, {0x41, 0x05}, {0x4B, 0xEE}}},
    {"PIO default 01h", sim::PciPreset::Sis5513, 1, 0x01,
     {{0x40, 0x03}, {0x41, 0x05}, {0x4B, 0xEE}}},
    {"PIO 2", sim::PciPreset::Sis5513, 1, 0x0A, {{0x40, 0x03}, {0x41, 0x05}, {0x4B, 0xEE}}},
    {"PIO 3", sim::PciPreset::Sis5513, 1, 0x0B, {{0x40, 0x02}, {0x41, 0x04}, {0x4B, 0xEE}}},
    {"PIO 4", sim::PciPreset::Sis5513, 1, 0x0C, {{0x40, 0x01}, {0x41, 0x03}, {0x4B, 0xEE}}},
    {"PIO 5 runs into the DMA row", sim::PciPreset::Sis5513, 1, 0x0D,
     {{0x40, 0x03}, {0x41, 0x05}, {0x4B, 0xEE}}},
    {"PIO 6 runs into the DMA row", sim::PciPreset::Sis5513, 1, 0x0E,
     {{0x40, 0x02}, {0x41, 0x04}, {0x4B, 0xEE}}},
    {"PIO 7 runs into the DMA row", sim::PciPreset::Sis5513, 1, 0x0F,
     {{0x40, 0x01}, {0x41, 0x03}, {0x4B, 0xEE}}},
    {"multiword DMA 0", sim::PciPreset::Sis5513, 1, 0x20,
     {{0x40, 0x03}, {0x41, 0x05}, {0x4B, 0xEE}}},
    {"multiword DMA 1", sim::PciPreset::Sis5513, 1, 0x21,
     {{0x40, 0x02}, {0x41, 0x04}, {0x4B, 0xEE}}},
    {"multiword DMA 3 writes zeroes", sim::PciPreset::Sis5513, 1, 0x23,
     {{0x40, 0x00}, {0x41, 0x00}, {0x4B, 0xEE}}},
    {"Ultra DMA 0", sim::PciPreset::Sis5513, 1, 0x40, {{0x40, 0x03}, {0x41, 0xE5}, {0x4B, 0xEE}}},
    {"Ultra DMA 4 counts as 0", sim::PciPreset::Sis5513, 1, 0x44,
     {{0x40, 0x03}, {0x41, 0xE5}, {0x4B, 0xEE}}},
    {"Ultra DMA 5 counts as 1", sim::PciPreset::Sis5513, 1, 0x45,
     {{0x40, 0x02}, {0x41, 0xC4}, {0x4B, 0xEE}}},
    {"Ultra DMA 6 counts as 2", sim::PciPreset::Sis5513, 1, 0x46,
     {{0x40, 0x01}, {0x41, 0xA3}, {0x4B, 0xEE}}},
    {"Ultra DMA 3", sim::PciPreset::Sis5513, 1, 0x43, {{0x40, 0x01}, {0x41, 0x00}, {0x4B, 0xEE}}},
    {"Ultra DMA on the 5513 with a 530 takes the same rows", sim::PciPreset::Sis5513Sis530, 2, 0x41,
     {{0x42, 0x02}, {0x43, 0xC4}, {0x4B, 0xDD}}},
    {"only the low byte of the mode counts", sim::PciPreset::Sis5513, 1, 0x0122,
     {{0x40, 0x01}, {0x41, 0x03}, {0x4B, 0xEE}}},
    // Safe refusals.
    {"position 0 names no drive", sim::PciPreset::Sis5513, 0, 0x08, {}},
    {"position 5 names no drive", sim::PciPreset::Sis5513, 5, 0x08, {}},
};
// clang-format on

TEST(DriveTiming, WritesTheTimingRegistersOfThePositionAndMasksRegister4Bh) {
    for (const TimingCase& c : TIMING_CASES) {
        sim::SimMachine machine(traced_with(c.preset));
        sim::PciFunction& ide = *machine.pci_bus().find_function(0, SIS_IDE_DEVFN);
        for (std::size_t k = 0; k < BEFORE.size(); ++k) {
            ide.space[0x40 + k] = BEFORE[k];
        }
        DriveTiming timing(machine);
        timing.set_drive_timing(c.position, c.mode);
        for (std::uint8_t reg = 0x40; reg <= 0x4B; ++reg) {
            const auto found = c.changed.find(reg);
            const std::uint8_t expected =
                found != c.changed.end() ? found->second : BEFORE[reg - 0x40];
            EXPECT_EQ(ide.space[reg], expected) << c.what << ", register " << std::hex << int(reg);
        }
        EXPECT_EQ(count_lines(machine.trace(), "out32 cfc"), c.changed.size()) << c.what;
        EXPECT_TRUE(machine.interrupts_enabled()) << c.what;
    }
}

// Starts 4Bh from a mixed value, since with all ones a plain store of the mask would look the same
// as an AND. Here a store would leave F5h, and the 5513's mask for this position, BBh, would give
// 1Ah.
TEST(DriveTiming, MaskKeepsTheOtherDrivesBits) {
    sim::SimMachine machine(traced_with(sim::PciPreset::Sis597));
    sim::PciFunction& ide = *machine.pci_bus().find_function(0, SIS_IDE_DEVFN);
    ide.space[0x4B] = 0x5A;
    DriveTiming timing(machine);
    timing.set_drive_timing(3, 0x08);
    EXPECT_EQ(ide.space[0x4B], 0x50);  // 5Ah AND F5h
}

TEST(DriveTiming, ConfigurationCyclesComeInOrderEvenOddThenMask) {
    sim::SimMachine machine(traced_with(sim::PciPreset::Sis5513));
    sim::PciFunction& ide = *machine.pci_bus().find_function(0, SIS_IDE_DEVFN);
    // Dwords are little-endian, so 42h holds 22h and 43h holds 11h. Four different bytes show in
    // the trace which one was replaced and that its neighbours were written back unchanged:
    // 11223344h becomes 11033344h, then 05033344h.
    ide.write_dword(0x40, 0x11223344);
    // 4Bh is the top byte of the dword at 48h; FFh there lets the mask DDh show as it is, and the
    // 5Ah bytes below it must survive.
    ide.write_dword(0x48, 0xFF5A5A5A);
    DriveTiming timing(machine);
    timing.set_drive_timing(2, 0x08);
    const Trace& trace = machine.trace();
    // The address written to CF8h is 80000000h plus 09h shifted left by 8 plus the register
    // rounded down to a dword, so 42h and 43h both go through 80000940h. Each read-modify-write
    // runs between one cli and its sti.
    const Trace expected_tail = {
        // detection's read of the bus-master base
        "cli", "out32 cf8 80000920", "in32 cfc 0000d001", "sti",
        // 42h <- 03h
        "cli", "out32 cf8 80000940", "in32 cfc 11223344", "out32 cfc 11033344", "sti",
        // 43h <- 05h
        "cli", "out32 cf8 80000940", "in32 cfc 11033344", "out32 cfc 05033344", "sti",
        // 4Bh read, then written back ANDed with DDh
        "cli", "out32 cf8 80000948", "in32 cfc ff5a5a5a", "sti", "cli", "out32 cf8 80000948",
        "in32 cfc ff5a5a5a", "out32 cfc dd5a5a5a", "sti"};
    // Must stop the test on failure, because the iterator arithmetic below would otherwise reach
    // before the start of the trace.
    ASSERT_GE(trace.size(), expected_tail.size());
    // Only the tail is compared, as the detection probes come before it.
    EXPECT_EQ(Trace(trace.end() - static_cast<long>(expected_tail.size()), trace.end()),
              expected_tail);
    EXPECT_EQ(count_lines(trace, "pcibios"), 7u) << "probes up to the 5513";
}

TEST(DriveTiming, LeavesEveryOtherControllerAlone) {
    struct Row {
        sim::PciPreset preset;
        std::size_t config_reads;  // detection's read of register 20h
    };
    for (const Row row :
         {Row{sim::PciPreset::None, 0}, Row{sim::PciPreset::Piix, 1}, Row{sim::PciPreset::Piix3, 1},
          Row{sim::PciPreset::Piix4, 1}, Row{sim::PciPreset::Ich0, 1}, Row{sim::PciPreset::Ich, 1},
          Row{sim::PciPreset::Via, 1}, Row{sim::PciPreset::Ali, 1}}) {
        for (std::uint8_t position = 1; position <= 4; ++position) {
            for (const std::uint16_t mode : {0x08, 0x22, 0x42}) {
                sim::SimMachine machine(traced_with(row.preset));
                const std::vector<sim::PciFunction> before = machine.pci_bus().functions();
                DriveTiming timing(machine);
                timing.set_drive_timing(position, mode);
                const Trace& trace = machine.trace();
                EXPECT_EQ(count_lines(trace, "out32 cfc"), 0u) << int(row.preset);
                EXPECT_EQ(count_lines(trace, "out32 cf8"), row.config_reads) << int(row.preset);
                const std::vector<sim::PciFunction>& after = machine.pci_bus().functions();
                ASSERT_EQ(after.size(), before.size());
                for (std::size_t k = 0; k < after.size(); ++k) {
                    EXPECT_EQ(after[k].space, before[k].space) << int(row.preset);
                }
            }
        }
    }
}

// Calls the same object twice: a remembered controller would leave just one probe line for the
// 5513 in the trace.
TEST(DriveTiming, DetectsAnewOnEveryCall) {
    sim::SimMachine machine(traced_with(sim::PciPreset::Sis5513));
    DriveTiming timing(machine);
    timing.set_drive_timing(1, 0x08);
    timing.set_drive_timing(1, 0x22);
    EXPECT_EQ(count_lines(machine.trace(), "pcibios 5513 1039 0 -> 00"), 2u);
    const sim::PciFunction& ide = *machine.pci_bus().find_function(0, SIS_IDE_DEVFN);
    // The first call left 03h and 05h here, so 01h and 03h prove that the second one wrote its own
    // timing.
    EXPECT_EQ(ide.space[0x40], 0x01);  // the second call's multiword DMA 2
    EXPECT_EQ(ide.space[0x41], 0x03);
}

}  // namespace
}  // namespace odflash::test
