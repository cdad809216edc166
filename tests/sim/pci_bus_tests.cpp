// The PCI bus as a host meets it: configuration mechanism #1 through the ports, the BIOS
// FIND_PCI_DEVICE service, and the chip-set presets.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/sim/pci_bus.hpp"
#include "platform/sim/sim_machine.hpp"

namespace {

using odflash::sim::PciBus;
using odflash::sim::PciPreset;
using odflash::sim::SimConfig;
using odflash::sim::SimMachine;

// Mechanism #1 as a host drives it, with constants of its own.
constexpr std::uint16_t ADDRESS_PORT = 0xCF8;
constexpr std::uint16_t DATA_PORT = 0xCFC;
constexpr std::uint32_t ENABLE = 0x8000'0000;

// Packs the address as bus in bits 16 to 23, device and function in bits 8 to 15 and the register
// below. The mask drops the register's low two bits, because an address names a whole double word:
// registers 48h and 4Bh of function 09h both give 8000'0948h. A single byte is picked by the data
// port offset instead.
std::uint32_t config_address(std::uint8_t bus, std::uint8_t devfn, std::uint8_t reg) {
    return ENABLE | (std::uint32_t{bus} << 16) | (std::uint32_t{devfn} << 8) | (reg & 0xFCu);
}

// Everything but the controller keeps its default. The machine is built directly in the caller's
// variable, so this works without copying or moving a SimMachine.
SimMachine machine_with(PciPreset preset) {
    SimConfig config;
    config.controller = preset;
    return SimMachine(config);
}

class PciThroughPorts : public ::testing::Test {
  protected:
    // The SiS 5513 IDE function sits at bus 0, device 1, function 1.
    static constexpr std::uint8_t IDE_DEVFN = 0x09;
    // Each test gets a fresh machine, so registers written by one test don't reach the next. The
    // default configuration has to include the SiS 5513, as the tests address it without choosing
    // a preset.
    SimMachine machine{SimConfig{}};
};

TEST_F(PciThroughPorts, DoubleWordAt48hAndItsTopByteAsAHostReadsAndWritesIt) {
    machine.port_out32(ADDRESS_PORT, config_address(0, IDE_DEVFN, 0x48));
    machine.port_out32(DATA_PORT, 0x1234'5678);
    // Selects the same double word as before, since the helper masks 4Bh down to 48h. The read
    // below therefore returns all four bytes in place, with register 4Bh in the top byte.
    machine.port_out32(ADDRESS_PORT, config_address(0, IDE_DEVFN, 0x4B));
    const std::uint32_t dword = machine.port_in32(DATA_PORT);
    EXPECT_EQ(dword, 0x1234'5678u);
    EXPECT_EQ((dword >> 24) & 0xFFFF, 0x0012u);  // register 4Bh read as a word: high byte 0
    // Replace byte 3 and write the other three back as read, without touching the address.
    machine.port_out32(DATA_PORT, (dword & 0x00FF'FFFFu) | (std::uint32_t{0x9A} << 24));
    // The address register still holds 48h from the earlier write, as data accesses don't change
    // it. Only the top byte went from 12h to 9Ah.
    EXPECT_EQ(machine.port_in32(DATA_PORT), 0x9A34'5678u);
    EXPECT_EQ(machine.port_in8(DATA_PORT + 3), 0x9A);  // the byte lane of register 4Bh
    // A word read two ports up covers registers 4Ah and 4Bh, low byte first: 34h, then 9Ah.
    EXPECT_EQ(machine.port_in16(DATA_PORT + 2), 0x9A34);
}

TEST_F(PciThroughPorts, AddressRegisterReadsBackWithoutItsReservedBits) {
    machine.port_out32(ADDRESS_PORT, 0xFFFF'FFFF);
    // Bits 24 to 30 and the low two bits are dropped. The enable bit, bus, device, function and
    // register number remain.
    EXPECT_EQ(machine.port_in32(ADDRESS_PORT), 0x80FF'FFFCu);
}

TEST_F(PciThroughPorts, NothingAnswersWithoutTheEnableBitOrAtAnEmptySlot) {
    // This is the address of a function that does exist, so the all-ones answer can only come from
    // the cleared enable bit.
    machine.port_out32(ADDRESS_PORT, config_address(0, IDE_DEVFN, 0x00) & ~ENABLE);
    EXPECT_EQ(machine.port_in32(DATA_PORT), 0xFFFF'FFFFu);
    // 50h is device 10, function 0, which the default machine leaves empty.
    machine.port_out32(ADDRESS_PORT, config_address(0, 0x50, 0x00));
    EXPECT_EQ(machine.port_in32(DATA_PORT), 0xFFFF'FFFFu);
    machine.port_out32(DATA_PORT, 0);  // vanishes
    EXPECT_EQ(machine.port_in32(DATA_PORT), 0xFFFF'FFFFu);
}

TEST_F(PciThroughPorts, IdsAndClassAreWiredAndTheRestKeepsWhatIsWritten) {
    machine.port_out32(ADDRESS_PORT, config_address(0, IDE_DEVFN, 0x00));
    machine.port_out32(DATA_PORT, 0);
    // The zero written to the ID register had no effect. The device ID is in the high half and the
    // vendor ID in the low half.
    EXPECT_EQ(machine.port_in32(DATA_PORT), 0x5513'1039u);
    machine.port_out32(ADDRESS_PORT, config_address(0, IDE_DEVFN, 0x08));
    const std::uint32_t class_code = machine.port_in32(DATA_PORT);
    // The class code fills the upper three bytes of this register, so the shift leaves base class
    // 01h and subclass 01h. Bit 15 is the top bit of the programming interface byte.
    EXPECT_EQ(class_code >> 16, 0x0101u);      // mass storage, IDE
    EXPECT_EQ(class_code & 0x8000u, 0x8000u);  // bus master
    // All registers are written before any is read back, and each value carries its own offset,
    // such as A500'0010h at 10h. A write that landed in a second register would show up in the
    // other loop; reading straight after each write would miss it. The base address registers are
    // included, so they too must return exactly what was written.
    for (unsigned reg = 0x10; reg < 0x100; reg += 4) {
        machine.port_out32(ADDRESS_PORT,
                           config_address(0, IDE_DEVFN, static_cast<std::uint8_t>(reg)));
        machine.port_out32(DATA_PORT, 0xA500'0000u | reg);
    }
    for (unsigned reg = 0x10; reg < 0x100; reg += 4) {
        machine.port_out32(ADDRESS_PORT,
                           config_address(0, IDE_DEVFN, static_cast<std::uint8_t>(reg)));
        EXPECT_EQ(machine.port_in32(DATA_PORT), 0xA500'0000u | reg) << reg;
    }
}

TEST_F(PciThroughPorts, ByteWritesInTheDataWindowChangeOnlyTheirLane) {
    machine.port_out32(ADDRESS_PORT, config_address(0, IDE_DEVFN, 0x48));
    machine.port_out32(DATA_PORT, 0x1234'5678);
    machine.port_out8(DATA_PORT + 1, 0xEE);
    // Port offset 1 is bits 8 to 15, so 56h becomes EEh and the other three bytes stay.
    EXPECT_EQ(machine.port_in32(DATA_PORT), 0x1234'EE78u);
}

// The vendor comes first here, while the find-device calls take the device ID first, so the two
// must not be swapped by position. The last field packs device times 8 plus function: 39h is
// device 7 function 1, F9h is device 31 function 1, and 78h is device 15 function 0.
struct PresetCase {
    PciPreset preset;
    std::uint16_t vendor_id;
    std::uint16_t device_id;
    std::uint8_t device_function;
};

TEST(PciPresets, EachAnswersFindDeviceForItsIdeFunctionWithABusMasterBase) {
    const PresetCase cases[] = {
        {PciPreset::Piix, 0x8086, 0x1230, 0x39},
        {PciPreset::Piix3, 0x8086, 0x7010, 0x39},
        {PciPreset::Piix4, 0x8086, 0x7111, 0x39},
        {PciPreset::Ich0, 0x8086, 0x2421, 0xF9},
        {PciPreset::Ich, 0x8086, 0x2411, 0xF9},
        {PciPreset::Sis5513, 0x1039, 0x5513, 0x09},
        {PciPreset::Sis5513Sis530, 0x1039, 0x5513, 0x09},
        {PciPreset::Sis597, 0x1039, 0x0597, 0x09},
        {PciPreset::Via, 0x1106, 0x0571, 0x39},
        {PciPreset::Ali, 0x10B9, 0x5229, 0x78},
    };
    for (const auto& row : cases) {
        SimMachine machine = machine_with(row.preset);
        const auto found = machine.pcibios_find_device(row.device_id, row.vendor_id, 0);
        // Stops the test on failure, because the address below is built from the location found.
        ASSERT_EQ(found.status, 0x00) << row.device_id;
        EXPECT_EQ(found.bus, 0);
        EXPECT_EQ(found.device_function, row.device_function) << row.device_id;
        // Index 1 asks for a second match. Status 86h, device not found, shows that the preset has
        // exactly one such function.
        EXPECT_EQ(machine.pcibios_find_device(row.device_id, row.vendor_id, 1).status, 0x86);
        machine.port_out32(ADDRESS_PORT, config_address(found.bus, found.device_function, 0x20));
        const std::uint32_t bar = machine.port_in32(DATA_PORT);
        // Bit 0 marks an I/O base, and the mask also demands zero in bits 1 to 3 and in the upper
        // half. D001h passes: it leaves 1 here and D000h in the check below, which rejects a base
        // that was never assigned.
        EXPECT_EQ(bar & 0xFFFF'000Fu, 0x0000'0001u) << "an I/O block of 16 ports below 64K";
        EXPECT_NE(bar & 0xFFF0u, 0u);
    }
}

// This preset shares its IDE function's IDs with the plain SiS 5513 one, so the host bridge
// 1039h/0530h is what a driver can tell them apart by.
TEST(PciPresets, OnlyTheSis530PresetHasTheSis530HostBridge) {
    for (const auto& info : odflash::sim::pci_presets()) {
        SimMachine machine = machine_with(info.preset);
        const bool has_530 = machine.pcibios_find_device(0x0530, 0x1039, 0).status == 0;
        EXPECT_EQ(has_530, info.preset == PciPreset::Sis5513Sis530) << info.name;
    }
}

TEST(PciPresets, NoneHasNoIdeFunctionOfAnyKnownKind) {
    // Pairs of vendor and device, kept by hand in step with the preset table above. The two SiS
    // 5513 presets share one pair. IDs of a new preset need adding here, or this test will pass
    // without looking for them.
    const std::uint16_t known[][2] = {{0x8086, 0x1230}, {0x8086, 0x7010}, {0x8086, 0x7111},
                                      {0x8086, 0x2421}, {0x8086, 0x2411}, {0x1039, 0x5513},
                                      {0x1039, 0x0597}, {0x1106, 0x0571}, {0x10B9, 0x5229}};
    SimMachine machine = machine_with(PciPreset::None);
    for (const auto& ids : known) {
        EXPECT_EQ(machine.pcibios_find_device(ids[1], ids[0], 0).status, 0x86) << ids[1];
    }
}

TEST(PciPresets, NamesRoundTripAndUnknownNamesAreRefused) {
    for (const auto& info : odflash::sim::pci_presets()) {
        // The lookup returns an optional, which compares unequal to any preset when it is empty,
        // so an unknown name fails here too.
        EXPECT_EQ(odflash::sim::find_pci_preset(info.name), info.preset);
        EXPECT_FALSE(info.description.empty());
    }
    EXPECT_FALSE(odflash::sim::find_pci_preset("sis5514").has_value());
    EXPECT_FALSE(odflash::sim::find_pci_preset("").has_value());
}

TEST(PciBusFindDevice, CountsTheIndexAcrossFunctionsAndRefusesVendorFFFFh) {
    PciBus bus;
    // Two functions with the same IDs lie on different buses. The index runs on across buses
    // rather than restarting: 0 finds device 2 on bus 0, packed as 10h, 1 finds the one on bus 1,
    // and 2 finds nothing.
    bus.add_function(0, {0x02, 0, 0x1039, 0x5513, 0x0101'8000, 0xD001});
    bus.add_function(1, {0x00, 0, 0x1039, 0x5513, 0x0101'8000, 0xD101});
    const auto first = bus.find_device(0x5513, 0x1039, 0);
    const auto second = bus.find_device(0x5513, 0x1039, 1);
    EXPECT_EQ(first.status, 0x00);
    EXPECT_EQ(first.device_function, 0x10);
    EXPECT_EQ(second.status, 0x00);
    EXPECT_EQ(second.bus, 1);
    EXPECT_EQ(bus.find_device(0x5513, 0x1039, 2).status, 0x86);
    // Vendor FFFFh is what an empty slot reads as, so it gets its own status, 83h for a bad vendor
    // ID, rather than 86h.
    EXPECT_EQ(bus.find_device(0x5513, 0xFFFF, 0).status, 0x83);
}

TEST(PciBusFindDevice, FunctionZeroOfAMultiFunctionDeviceSaysSoInItsHeaderType) {
    PciBus bus(PciPreset::Piix4);
    // 38h is function 0 of device 7, whose IDE function sits at 39h in this preset, so bit 7 of
    // the header type must be set. Without it a scan would stop at function 0.
    EXPECT_EQ(bus.find_function(0, 0x38)->space[0x0E], 0x80);
    EXPECT_EQ(bus.find_function(0, 0x00)->space[0x0E], 0x00);
}

// clang-format off
// A configuration scan reads function 0 of a device first and looks at its other functions only
// when function 0 exists and says it has more; every preset must survive such a scan.
TEST(PciPresets, EveryFunctionIsFoundByAScanThroughThePorts) {
    for (const auto& info : odflash::sim::pci_presets()) {
        SimMachine machine = machine_with(info.preset);
        std::size_t found = 0;
        for (unsigned device = 0; device < 32; ++device) {
            machine.port_out32(ADDRESS_PORT, config_address(0, static_cast<std::uint8_t>(device * 8), 0x00));
            if (machine.port_in32(DATA_PORT) == 0xFFFF'FFFFu) continue;
            ++found;
            machine.port_out32(ADDRESS_PORT, config_address(0, static_cast<std::uint8_t>(device * 8), 0x0C));
            // The header type is register 0Eh, byte 2 of the double word at 0Ch, so its bit 7
            // appears here as bit 23.
            if ((machine.port_in32(DATA_PORT) & 0x0080'0000u) == 0) continue;  // header type bit 7
            for (unsigned function = 1; function < 8; ++function) {
                machine.port_out32(ADDRESS_PORT,
                                   config_address(0, static_cast<std::uint8_t>(device * 8 + function), 0x00));
                if (machine.port_in32(DATA_PORT) != 0xFFFF'FFFFu) ++found;
            }
        }
        // Equality fails if a preset puts a function where this scan can't reach it: on another
        // bus, on a device without function 0, or behind a function 0 that doesn't announce more.
        EXPECT_EQ(found, machine.pci_bus().functions().size()) << info.name;
    }
}
// clang-format on

}  // namespace
