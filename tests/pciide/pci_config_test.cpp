// Configuration mechanism #1 and controller detection against the simulated PC's PCI bus.

#include "pciide/pci_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pci_trace.hpp"
#include "platform/sim/sim_machine.hpp"

namespace odflash::test {
namespace {

// IDE class 01h/01h, programming interface 8Ah.
constexpr std::uint32_t IDE_CLASS_REVISION = 0x0101'8A00;
// Class 06h, subclass 00h is a host bridge, so a case can add this chip without adding a second
// IDE function.
constexpr std::uint32_t BRIDGE_CLASS_REVISION = 0x0600'0000;

// ---- configuration access ----

class PciConfigAccessTest : public ::testing::Test {
  protected:
    // Must stay declared before pci, which is built from it: members are initialised in
    // declaration order.
    sim::SimMachine machine{traced_with(sim::PciPreset::Sis5513)};
    PciConfig pci{machine};
    // The SiS 5513 of this preset sits on bus 0 at device 1, function 1.
    static constexpr std::uint16_t BUS_DEVFN = 0x0009;

    // Reaches the simulated function without going through the ports, so preparing or checking a
    // register adds no trace lines. The preset must have a function at 09h, as the pointer is
    // dereferenced at once.
    sim::PciFunction& ide() { return *machine.pci_bus().find_function(0, 0x09); }
};

// The double word at 48h is shifted right by 8 bits per byte of offset and cut to 16 bits: for
// 49h, 12345678h becomes 123456h, giving 3456h. At 4Bh one byte is left, and the upper half is
// zero, not the first byte of 4Ch.
TEST_F(PciConfigAccessTest, ReadShiftsTheDoubleWordToTheRegistersByte) {
    struct Row {
        std::uint8_t reg;
        std::uint16_t expected;
    };
    for (const Row row :
         {Row{0x48, 0x5678}, Row{0x49, 0x3456}, Row{0x4A, 0x1234}, Row{0x4B, 0x0012}}) {
        ide().write_dword(0x48, 0x12345678);
        EXPECT_EQ(pci.pci_config_read(BUS_DEVFN, row.reg), row.expected)
            << std::hex << int(row.reg);
    }
}

TEST_F(PciConfigAccessTest, ReadIsOneAddressWriteAndOneDoubleWordReadWithInterruptsOff) {
    ide().write_dword(0x48, 0x12345678);
    EXPECT_EQ(pci.pci_config_read(BUS_DEVFN, 0x4B), 0x0012);
    // 80000948h is the enable bit 31, bus 0, devfn 09h in bits 8-15, and 4Bh aligned down to 48h.
    // Interrupts are off because a handler that set its own address between the two accesses would
    // make the read return another register.
    EXPECT_EQ(machine.trace(), (Trace{"cli", "out32 cf8 80000948", "in32 cfc 12345678", "sti"}));
    EXPECT_TRUE(machine.interrupts_enabled());
}

TEST_F(PciConfigAccessTest, WriteByteReplacesOneLaneAndKeepsTheOthers) {
    struct Row {
        std::uint8_t reg;
        std::uint32_t expected;
    };
    // The register's low two bits pick the lane: 49h selects bits 8-15, so 56h becomes 9Ah and the
    // rest stays.
    for (const Row row : {Row{0x48, 0x1234569A}, Row{0x49, 0x12349A78}, Row{0x4A, 0x129A5678},
                          Row{0x4B, 0x9A345678}}) {
        // Each row starts from the same value; otherwise the second would still see the 9Ah
        // written by the first.
        ide().write_dword(0x48, 0x12345678);
        pci.pci_config_write_byte(BUS_DEVFN, row.reg, 0x9A);
        EXPECT_EQ(ide().read_dword(0x48), row.expected) << std::hex << int(row.reg);
    }
}

TEST_F(PciConfigAccessTest, WriteByteReadsOnceAndWritesTheWholeDoubleWordBack) {
    ide().write_dword(0x48, 0x12345678);
    pci.pci_config_write_byte(BUS_DEVFN, 0x4B, 0x9A);
    // One address write serves both the read and the write back. Interrupts stay off across both,
    // since a change made to the double word in between would be overwritten with old bytes.
    EXPECT_EQ(machine.trace(), (Trace{"cli", "out32 cf8 80000948", "in32 cfc 12345678",
                                      "out32 cfc 9a345678", "sti"}));
    EXPECT_TRUE(machine.interrupts_enabled());
}

TEST_F(PciConfigAccessTest, AddressCarriesBusDeviceFunctionAndTheAlignedRegister) {
    // Device 3, function 2 on bus 2 gives 3 * 8 + 2 = 1Ah, so 021Ah. The last value is what
    // register 20h holds: 0000C001h shifted by 16 gives 0000h, and by 8 gives 00C0h.
    machine.pci_bus().add_function(2, {3, 2, 0x1039, 0x5513, IDE_CLASS_REVISION, 0x0000'C001});
    EXPECT_EQ(pci.pci_config_read(0x021A, 0x22), 0x0000);
    EXPECT_EQ(pci.pci_config_read(0x021A, 0x21), 0x00C0);
    EXPECT_EQ(machine.trace()[1], "out32 cf8 80021a20");
}

// ---- detection ----

struct DetectionCase {
    const char* what;
    std::vector<sim::PciFunctionLayout> functions;  // on bus 0 of an otherwise empty bus
    IdeKind kind;
    std::uint16_t bus_devfn;
    // Register 20h without its I/O space flag, bit 0: F001h gives F000h.
    std::uint16_t bus_master_base;
};

// clang-format off
const sim::PciFunctionLayout PIIX = {7, 1, 0x8086, 0x1230, IDE_CLASS_REVISION, 0x0000'F001};
const sim::PciFunctionLayout PIIX3 = {7, 1, 0x8086, 0x7010, IDE_CLASS_REVISION, 0x0000'E001};
const sim::PciFunctionLayout PIIX4 = {7, 1, 0x8086, 0x7111, IDE_CLASS_REVISION, 0x0000'F001};
const sim::PciFunctionLayout ICH0 = {0x1F, 1, 0x8086, 0x2421, IDE_CLASS_REVISION, 0x0000'FFA1};
const sim::PciFunctionLayout ICH = {0x1E, 1, 0x8086, 0x2411, IDE_CLASS_REVISION, 0x0000'FF01};
// Alone this leads to kind 0. Beside a 5513 it turns kind 6 into 8, but a 0597 stays 7.
const sim::PciFunctionLayout SIS530 = {0, 0, 0x1039, 0x0530, BRIDGE_CLASS_REVISION, 0};
const sim::PciFunctionLayout SIS5513 = {1, 1, 0x1039, 0x5513, IDE_CLASS_REVISION, 0x0000'D001};
const sim::PciFunctionLayout SIS0597 = {2, 1, 0x1039, 0x0597, IDE_CLASS_REVISION, 0x0000'B801};
const sim::PciFunctionLayout VIA = {8, 1, 0x1106, 0x0571, IDE_CLASS_REVISION, 0x0000'E401};
const sim::PciFunctionLayout ALI = {9, 0, 0x10B9, 0x5229, IDE_CLASS_REVISION, 0x0000'A001};

const std::vector<DetectionCase> DETECTION_CASES = {
    {"nothing at all", {}, IdeKind::None, 0xBEEF, 0xCAFE},  // the record keeps its place and base
    {"PIIX", {PIIX}, IdeKind::Piix, 0x0039, 0xF000},
    {"PIIX3", {PIIX3}, IdeKind::Piix3, 0x0039, 0xE000},
    {"PIIX4", {PIIX4}, IdeKind::Piix4, 0x0039, 0xF000},
    {"ICH0", {ICH0}, IdeKind::Ich0, 0x00F9, 0xFFA0},
    {"ICH", {ICH}, IdeKind::Ich, 0x00F1, 0xFF00},
    {"ICH0 is probed before ICH", {ICH, ICH0}, IdeKind::Ich0, 0x00F9, 0xFFA0},
    {"PIIX before PIIX3", {PIIX3, {6, 1, 0x8086, 0x1230, IDE_CLASS_REVISION, 0x0000'9001}},
     IdeKind::Piix, 0x0031, 0x9000},
    {"Intel before SiS", {PIIX4, SIS5513}, IdeKind::Piix4, 0x0039, 0xF000},
    {"SiS 5513 alone", {SIS5513}, IdeKind::Sis5513, 0x0009, 0xD000},
    {"SiS 5513 beside the 530 host bridge", {SIS530, SIS5513},
     IdeKind::Sis5513With530, 0x0009, 0xD000},
    {"SiS 0597 alone", {SIS0597}, IdeKind::Sis0597, 0x0011, 0xB800},
    {"SiS 0597 beside the 530 host bridge", {SIS530, SIS0597}, IdeKind::Sis0597, 0x0011, 0xB800},
    {"SiS 5513 before 0597", {SIS5513, SIS0597}, IdeKind::Sis5513, 0x0009, 0xD000},
    {"530 host bridge alone", {SIS530}, IdeKind::None, 0xBEEF, 0xCAFE},
    {"530 host bridge, then VIA", {SIS530, VIA}, IdeKind::Via, 0x0041, 0xE400},
    {"VIA", {VIA}, IdeKind::Via, 0x0041, 0xE400},
    {"ALi", {ALI}, IdeKind::Ali, 0x0048, 0xA000},
    {"VIA before ALi", {ALI, VIA}, IdeKind::Via, 0x0041, 0xE400},
    {"an IDE function the tool does not know",
     {{7, 1, 0x8086, 0x7199, IDE_CLASS_REVISION, 0xF001}}, IdeKind::None, 0xBEEF, 0xCAFE},
};
// clang-format on

TEST(IdeControllerDetection, FindsTheKindOfEachCombination) {
    for (const DetectionCase& c : DETECTION_CASES) {
        sim::SimMachine machine(traced_with(sim::PciPreset::None));
        for (const sim::PciFunctionLayout& layout : c.functions) {
            machine.pci_bus().add_function(0, layout);
        }
        PciConfig pci(machine);
        PciIdeController controller{static_cast<IdeKind>(0x7777), 0xCAFE, 0xBEEF, 3};
        EXPECT_EQ(pci.find_ide_controller(controller), c.kind) << c.what;
        EXPECT_EQ(controller.kind, c.kind) << c.what;
        EXPECT_EQ(controller.bus_devfn, c.bus_devfn) << c.what;
        EXPECT_EQ(controller.bus_master_base, c.bus_master_base) << c.what;
        EXPECT_EQ(controller.drive_index, 3) << c.what;
        // One configuration access, the read of register 20h, and only when something was found.
        const Trace& trace = machine.trace();
        EXPECT_EQ(count_lines(trace, "out32 cf8"), c.kind == IdeKind::None ? 0u : 1u) << c.what;
        EXPECT_EQ(count_lines(trace, "out32 cfc"), 0u) << c.what;
        EXPECT_EQ(count_lines(trace, "cli"), c.kind == IdeKind::None ? 0u : 1u) << c.what;
    }
}

TEST(IdeControllerDetection, FindsTheKindOfEachPreset) {
    struct Row {
        sim::PciPreset preset;
        IdeKind kind;
    };
    for (const Row row :
         {Row{sim::PciPreset::None, IdeKind::None}, Row{sim::PciPreset::Piix, IdeKind::Piix},
          Row{sim::PciPreset::Piix3, IdeKind::Piix3}, Row{sim::PciPreset::Piix4, IdeKind::Piix4},
          Row{sim::PciPreset::Ich0, IdeKind::Ich0}, Row{sim::PciPreset::Ich, IdeKind::Ich},
          Row{sim::PciPreset::Sis5513, IdeKind::Sis5513},
          Row{sim::PciPreset::Sis5513Sis530, IdeKind::Sis5513With530},
          Row{sim::PciPreset::Sis597, IdeKind::Sis0597}, Row{sim::PciPreset::Via, IdeKind::Via},
          Row{sim::PciPreset::Ali, IdeKind::Ali}}) {
        sim::SimMachine machine(traced_with(row.preset));
        PciConfig pci(machine);
        PciIdeController controller;
        EXPECT_EQ(pci.find_ide_controller(controller), row.kind) << int(row.preset);
    }
}

TEST(IdeControllerDetection, ProbesInTableOrderAndStopsAtTheFirstFound) {
    sim::SimMachine machine(traced_with(sim::PciPreset::None));
    machine.pci_bus().add_function(0, SIS530);
    machine.pci_bus().add_function(0, SIS5513);
    PciConfig pci(machine);
    PciIdeController controller;
    ASSERT_EQ(pci.find_ide_controller(controller), IdeKind::Sis5513With530);
    EXPECT_EQ(machine.trace(),
              (Trace{"pcibios 1230 8086 0 -> 86", "pcibios 7010 8086 0 -> 86",
                     "pcibios 7111 8086 0 -> 86", "pcibios 2421 8086 0 -> 86",
                     "pcibios 2411 8086 0 -> 86", "pcibios 0530 1039 0 -> 00 00 00",
                     "pcibios 5513 1039 0 -> 00 00 09", "cli", "out32 cf8 80000920",
                     "in32 cfc 0000d001", "sti"}));
}

TEST(IdeControllerDetection, ProbesEveryIdWhenNothingIsFound) {
    sim::SimMachine machine(traced_with(sim::PciPreset::None));
    PciConfig pci(machine);
    PciIdeController controller;
    ASSERT_EQ(pci.find_ide_controller(controller), IdeKind::None);
    EXPECT_EQ(machine.trace(), (Trace{"pcibios 1230 8086 0 -> 86", "pcibios 7010 8086 0 -> 86",
                                      "pcibios 7111 8086 0 -> 86", "pcibios 2421 8086 0 -> 86",
                                      "pcibios 2411 8086 0 -> 86", "pcibios 0530 1039 0 -> 86",
                                      "pcibios 5513 1039 0 -> 86", "pcibios 0597 1039 0 -> 86",
                                      "pcibios 0571 1106 0 -> 86", "pcibios 5229 10b9 0 -> 86"}));
}

TEST(IdeControllerDetection, FindsAControllerBehindABridgeByItsBusNumber) {
    sim::SimMachine machine(traced_with(sim::PciPreset::None));
    machine.pci_bus().add_function(2, {3, 2, 0x1106, 0x0571, IDE_CLASS_REVISION, 0x0000'D001});
    PciConfig pci(machine);
    PciIdeController controller;
    ASSERT_EQ(pci.find_ide_controller(controller), IdeKind::Via);
    EXPECT_EQ(controller.bus_devfn, 0x021A);
    EXPECT_EQ(controller.bus_master_base, 0xD000);
    EXPECT_EQ(count_lines(machine.trace(), "out32 cf8 80021a20"), 1u);
}

}  // namespace
}  // namespace odflash::test
