/*
 * Simulates PCI configuration space as a host sees it through an address and a data port, and
 * through a BIOS-style device search. A preset selects rows from a table of boards, and
 * add_function turns a row into a PciFunction with its register bytes filled in, kept in
 * functions_ in bus and slot order. write_address latches the function and register, so it must
 * come before read_data and write_data, which resolve that latch through addressed_function. Port
 * writes go through write_byte, which protects the identity bytes; add_function fills those
 * directly.
 */
#include "platform/sim/pci_bus.hpp"

#include <algorithm>

namespace odflash::sim {

namespace {

// Laid out like register 08h: class, subclass and programming interface in the upper three bytes,
// revision in the lowest. The table ORs in the revision and, for IDE, more interface bits:
// 0x0101'8000 | 0x0A01 is 0x0101'8A01, interface 8Ah, revision 01h.
constexpr std::uint32_t HOST_BRIDGE_CLASS = 0x0600'0000;
constexpr std::uint32_t ISA_BRIDGE_CLASS = 0x0601'0000;
constexpr std::uint32_t PCI_BRIDGE_CLASS = 0x0604'0000;
// Mass storage, IDE, programming interface 80h: legacy ports on both channels, bus master.
constexpr std::uint32_t IDE_CLASS = 0x0101'8000;

// I/O space, memory space and bus master enabled; medium DEVSEL timing, fast back-to-back.
constexpr std::uint32_t ENABLED_COMMAND_STATUS = 0x0280'0007;

constexpr std::uint8_t HEADER_TYPE_REGISTER = 0x0E;
constexpr std::uint8_t MULTI_FUNCTION = 0x80;

// Bytes a configuration write cannot change: vendor and device id (00h-03h), revision and class
// (08h-0Bh) and the header type. The command and status registers in between stay writable.
bool wired_byte(std::uint8_t reg) {
    return reg < 0x04 || (reg >= 0x08 && reg < 0x0C) || reg == HEADER_TYPE_REGISTER;
}

struct PresetFunction {
    PciPreset preset;
    PciFunctionLayout layout;
};

// Placements and ids as the boards of each chip set carry them; register 20h as a BIOS assigns
// the bus-master block (16 ports, bit 0 marking I/O space). A function above 0 always has its
// device's function 0 beside it, since a configuration scan looks no further without one.
constexpr std::array<PresetFunction, 34> PRESET_FUNCTIONS{{
    {PciPreset::None, {0x00, 0, 0x8086, 0x1237, HOST_BRIDGE_CLASS | 0x02, 0}},
    {PciPreset::None, {0x01, 0, 0x8086, 0x7000, ISA_BRIDGE_CLASS | 0x00, 0}},
    {PciPreset::Piix, {0x00, 0, 0x8086, 0x122D, HOST_BRIDGE_CLASS | 0x02, 0}},
    {PciPreset::Piix, {0x07, 0, 0x8086, 0x122E, ISA_BRIDGE_CLASS | 0x02, 0}},
    {PciPreset::Piix, {0x07, 1, 0x8086, 0x1230, IDE_CLASS | 0x02, 0x0000'F001}},
    {PciPreset::Piix3, {0x00, 0, 0x8086, 0x1237, HOST_BRIDGE_CLASS | 0x02, 0}},
    {PciPreset::Piix3, {0x07, 0, 0x8086, 0x7000, ISA_BRIDGE_CLASS | 0x01, 0}},
    {PciPreset::Piix3, {0x07, 1, 0x8086, 0x7010, IDE_CLASS | 0x00, 0x0000'E001}},
    {PciPreset::Piix4, {0x00, 0, 0x8086, 0x7190, HOST_BRIDGE_CLASS | 0x03, 0}},
    {PciPreset::Piix4, {0x01, 0, 0x8086, 0x7191, PCI_BRIDGE_CLASS | 0x03, 0}},
    {PciPreset::Piix4, {0x07, 0, 0x8086, 0x7110, ISA_BRIDGE_CLASS | 0x02, 0}},
    {PciPreset::Piix4, {0x07, 1, 0x8086, 0x7111, IDE_CLASS | 0x0A01, 0x0000'F001}},
    {PciPreset::Ich0, {0x00, 0, 0x8086, 0x7120, HOST_BRIDGE_CLASS | 0x03, 0}},
    {PciPreset::Ich0, {0x1E, 0, 0x8086, 0x2428, PCI_BRIDGE_CLASS | 0x02, 0}},
    {PciPreset::Ich0, {0x1F, 0, 0x8086, 0x2420, ISA_BRIDGE_CLASS | 0x02, 0}},
    {PciPreset::Ich0, {0x1F, 1, 0x8086, 0x2421, IDE_CLASS | 0x0A02, 0x0000'FFA1}},
    {PciPreset::Ich, {0x00, 0, 0x8086, 0x7120, HOST_BRIDGE_CLASS | 0x03, 0}},
    {PciPreset::Ich, {0x1E, 0, 0x8086, 0x2418, PCI_BRIDGE_CLASS | 0x02, 0}},
    {PciPreset::Ich, {0x1F, 0, 0x8086, 0x2410, ISA_BRIDGE_CLASS | 0x02, 0}},
    {PciPreset::Ich, {0x1F, 1, 0x8086, 0x2411, IDE_CLASS | 0x0A02, 0x0000'FFA1}},
    {PciPreset::Sis5513, {0x00, 0, 0x1039, 0x5571, HOST_BRIDGE_CLASS | 0x01, 0}},
    {PciPreset::Sis5513, {0x01, 0, 0x1039, 0x0008, ISA_BRIDGE_CLASS | 0x01, 0}},
    {PciPreset::Sis5513, {0x01, 1, 0x1039, 0x5513, IDE_CLASS | 0x0A00, 0x0000'D001}},
    {PciPreset::Sis5513Sis530, {0x00, 0, 0x1039, 0x0530, HOST_BRIDGE_CLASS | 0x02, 0}},
    {PciPreset::Sis5513Sis530, {0x01, 0, 0x1039, 0x0008, ISA_BRIDGE_CLASS | 0x01, 0}},
    {PciPreset::Sis5513Sis530, {0x01, 1, 0x1039, 0x5513, IDE_CLASS | 0x0AD0, 0x0000'4001}},
    {PciPreset::Sis597, {0x00, 0, 0x1039, 0x5597, HOST_BRIDGE_CLASS | 0x01, 0}},
    {PciPreset::Sis597, {0x01, 0, 0x1039, 0x0008, ISA_BRIDGE_CLASS | 0x01, 0}},
    {PciPreset::Sis597, {0x01, 1, 0x1039, 0x0597, IDE_CLASS | 0x0A00, 0x0000'D001}},
    {PciPreset::Via, {0x00, 0, 0x1106, 0x0597, HOST_BRIDGE_CLASS | 0x04, 0}},
    {PciPreset::Via, {0x07, 0, 0x1106, 0x0586, ISA_BRIDGE_CLASS | 0x41, 0}},
    {PciPreset::Via, {0x07, 1, 0x1106, 0x0571, IDE_CLASS | 0x0A06, 0x0000'E001}},
    {PciPreset::Ali, {0x00, 0, 0x10B9, 0x1541, HOST_BRIDGE_CLASS | 0x04, 0}},
    {PciPreset::Ali, {0x0F, 0, 0x10B9, 0x5229, IDE_CLASS | 0x0AC1, 0x0000'B001}},
}};

// One entry for each preset, tying the name a user gives to the rows above. A preset missing here
// cannot be found by name, and one without rows yields an empty bus.
constexpr std::array<PciPresetInfo, 11> PRESETS{{
    {PciPreset::None, "none", "Intel 440FX host and ISA bridges, no IDE function the tool knows"},
    {PciPreset::Piix, "piix", "Intel 430FX with 82371FB PIIX IDE (8086:1230)"},
    {PciPreset::Piix3, "piix3", "Intel 440FX with 82371SB PIIX3 IDE (8086:7010)"},
    {PciPreset::Piix4, "piix4", "Intel 440BX with 82371AB PIIX4 IDE (8086:7111)"},
    {PciPreset::Ich0, "ich0", "Intel 810 with 82801AB ICH0 IDE (8086:2421)"},
    {PciPreset::Ich, "ich", "Intel 810 with 82801AA ICH IDE (8086:2411)"},
    {PciPreset::Sis5513, "sis5513", "SiS 5571 host bridge with 5513 IDE (1039:5513)"},
    {PciPreset::Sis5513Sis530, "sis530", "SiS 530 host bridge (1039:0530) with 5513 IDE"},
    {PciPreset::Sis597, "sis597", "SiS 5597 host bridge with IDE function 1039:0597"},
    {PciPreset::Via, "via", "VIA Apollo VP3 with VT82C586B bus-master IDE (1106:0571)"},
    {PciPreset::Ali, "ali", "ALi Aladdin V with M5229 IDE (10B9:5229)"},
}};

// SiS IDE timing registers 40h-47h as a BIOS leaves them (fast PIO on every drive) and
// register 4Bh with prefetch and post-write enabled for all four drives.
constexpr std::array<std::uint8_t, 12> SIS_BIOS_TIMING{0x01, 0x03, 0x01, 0x03, 0x01, 0x03,
                                                       0x01, 0x03, 0x00, 0x00, 0x00, 0xFF};

// Tests the device id too, because the SiS host and ISA bridges share the vendor. The 5597 host
// bridge does not match, while its IDE function 0597 does.
bool is_sis_ide(const PciFunctionLayout& layout) {
    return layout.vendor_id == 0x1039 && (layout.device_id == 0x5513 || layout.device_id == 0x0597);
}

}  // namespace

std::uint16_t PciFunction::vendor_id() const {
    return static_cast<std::uint16_t>(space[0] | (space[1] << 8));
}

std::uint16_t PciFunction::device_id() const {
    return static_cast<std::uint16_t>(space[2] | (space[3] << 8));
}

// Rounds the register down to its dword, so 0Eh reads 0Ch-0Fh, and assembles the bytes with the
// lowest address in the lowest bits.
std::uint32_t PciFunction::read_dword(std::uint8_t reg) const {
    const std::size_t base = reg & 0xFCu;
    return static_cast<std::uint32_t>(space[base]) |
           (static_cast<std::uint32_t>(space[base + 1]) << 8) |
           (static_cast<std::uint32_t>(space[base + 2]) << 16) |
           (static_cast<std::uint32_t>(space[base + 3]) << 24);
}

// A write to a wired byte is dropped without an error, as on a read-only register.
void PciFunction::write_byte(std::uint8_t reg, std::uint8_t value) {
    if (!wired_byte(reg)) space[reg] = value;
}

void PciFunction::write_dword(std::uint8_t reg, std::uint32_t value) {
    const auto base = static_cast<std::uint8_t>(reg & 0xFCu);
    // Going byte by byte lets a dword that mixes both kinds keep its wired part: a write to 0Ch
    // changes 0Ch, 0Dh and 0Fh but not the header type at 0Eh.
    for (std::uint8_t lane = 0; lane < 4; ++lane) {
        write_byte(static_cast<std::uint8_t>(base + lane),
                   static_cast<std::uint8_t>(value >> (8 * lane)));
    }
}

// The span refers to a constant table that lives as long as the program.
std::span<const PciPresetInfo> pci_presets() {
    return PRESETS;
}

std::optional<PciPreset> find_pci_preset(std::string_view name) {
    for (const auto& info : PRESETS) {
        // The match is exact, including case.
        if (info.name == name) return info.preset;
    }
    return std::nullopt;
}

PciBus::PciBus(PciPreset preset) {
    add_preset(preset);
}

// Adds a function or replaces the one in the same slot. Function 0 of a device has to be added
// before its higher functions, since the multi-function bit is set on it when they arrive; the
// preset table lists its rows in that order.
PciFunction& PciBus::add_function(std::uint8_t bus, const PciFunctionLayout& layout) {
    PciFunction function;
    function.bus = bus;
    // Device number in the upper five bits, function in the lower three: device 7, function 1
    // gives 39h.
    function.device_function = static_cast<std::uint8_t>(layout.device * 8 + layout.function);
    // Writes the bytes directly, because write_byte would drop the ids and the class code.
    auto put32 = [&function](std::uint8_t reg, std::uint32_t value) {
        for (int lane = 0; lane < 4; ++lane) {
            function.space[reg + lane] = static_cast<std::uint8_t>(value >> (8 * lane));
        }
    };
    // The vendor id takes the low half: 8086:7010 is 0x7010'8086, stored as 86h 80h 10h 70h.
    put32(0x00, layout.vendor_id | (static_cast<std::uint32_t>(layout.device_id) << 16));
    put32(0x04, ENABLED_COMMAND_STATUS);
    put32(0x08, layout.class_revision);
    put32(0x20, layout.register_20h);
    if (is_sis_ide(layout)) {
        // Fills registers 40h to 4Bh.
        std::copy(SIS_BIOS_TIMING.begin(), SIS_BIOS_TIMING.end(), function.space.begin() + 0x40);
    }
    // Orders by bus first, then by slot. A slot number stays below 256, so two different places
    // cannot share a key.
    const auto key = [](std::uint8_t b, std::uint8_t devfn) { return b * 256 + devfn; };
    // Finds the first function at or after the wanted place: either the slot itself, which is
    // replaced, or the point where inserting keeps the order.
    auto place = std::find_if(functions_.begin(), functions_.end(), [&](const PciFunction& f) {
        return key(f.bus, f.device_function) >= key(bus, function.device_function);
    });
    if (place != functions_.end() && place->bus == bus &&
        place->device_function == function.device_function) {
        *place = function;  // a second function in the same slot replaces the first
    } else {
        place = functions_.insert(place, function);
    }
    PciFunction* result = &*place;
    // A configuration scan reads the header type of function 0 to decide whether to try functions
    // 1 to 7; without the bit it could miss this one.
    if (layout.function != 0) {
        if (PciFunction* first = find_function(bus, static_cast<std::uint8_t>(layout.device * 8))) {
            first->space[HEADER_TYPE_REGISTER] |= MULTI_FUNCTION;
        }
    }
    return *result;
}

// Puts the rows on bus 0 beside what is already there; a row for an occupied slot takes its place.
void PciBus::add_preset(PciPreset preset) {
    for (const auto& row : PRESET_FUNCTIONS) {
        if (row.preset == preset) add_function(0, row.layout);
    }
}

// Returns null for an empty slot.
PciFunction* PciBus::find_function(std::uint8_t bus, std::uint8_t device_function) {
    for (auto& function : functions_) {
        if (function.bus == bus && function.device_function == device_function) return &function;
    }
    return nullptr;
}

void PciBus::write_address(std::uint32_t value) {
    // Bits 30-24 and 1-0 are reserved and read back as zero.
    address_ = value & 0x80FF'FFFCu;
}

// Index of the function the latched address names, or functions_.size() if the enable bit is clear
// or the slot is empty. Address 0x8000'0904 means bus 0, slot 09h (device 1, function 1), register
// 04h.
std::size_t PciBus::addressed_function() const {
    if ((address_ & PCI_ADDRESS_ENABLE) == 0) return functions_.size();
    const auto bus = static_cast<std::uint8_t>(address_ >> 16);
    const auto devfn = static_cast<std::uint8_t>(address_ >> 8);
    for (std::size_t i = 0; i < functions_.size(); ++i) {
        if (functions_[i].bus == bus && functions_[i].device_function == devfn) return i;
    }
    return functions_.size();
}

std::uint32_t PciBus::read_data(std::uint16_t lane, int width_bytes) const {
    const std::size_t index = addressed_function();
    // Four bytes need their own case, since shifting a 32-bit value by 32 is undefined. Two bytes
    // give (1 << 16) - 1 = FFFFh.
    const std::uint32_t mask = width_bytes >= 4 ? 0xFFFF'FFFFu : (1u << (8 * width_bytes)) - 1;
    // An empty slot reads as all ones, which a scan takes for no device.
    if (index == functions_.size()) return mask;
    const auto dword = functions_[index].read_dword(static_cast<std::uint8_t>(address_));
    // The lane is the byte offset within the dword and must be below 4. With 0x7111'8086 latched,
    // lane 2 and width 2 give the device id 7111h.
    return (dword >> (8 * lane)) & mask;
}

void PciBus::write_data(std::uint16_t lane, int width_bytes, std::uint32_t value) {
    const std::size_t index = addressed_function();
    if (index == functions_.size()) return;
    PciFunction& function = functions_[index];
    const auto base = static_cast<std::uint8_t>(address_ & 0xFCu);
    // Stops at the end of the dword: four bytes from lane 2 change just the upper two, and the
    // rest of the value is ignored.
    for (int i = 0; i < width_bytes && lane + i < 4; ++i) {
        function.write_byte(static_cast<std::uint8_t>(base + lane + i),
                            static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

PciFindResult PciBus::find_device(std::uint16_t device_id, std::uint16_t vendor_id,
                                  std::uint16_t index) const {
    PciFindResult result;
    // FFFFh is what an empty slot reads as, so it cannot be a real vendor and gets its own error
    // code.
    if (vendor_id == 0xFFFF) {
        result.status = PCIBIOS_BAD_VENDOR_ID;
        return result;
    }
    std::uint16_t seen = 0;
    for (const auto& function : functions_) {
        if (function.vendor_id() != vendor_id || function.device_id() != device_id) continue;
        // The index counts matches from 0 in bus and slot order, so a caller finds several equal
        // devices by raising it until the search fails. Bus and slot are filled in for a match
        // alone.
        if (seen++ == index) {
            result.status = PCIBIOS_SUCCESSFUL;
            result.bus = function.bus;
            result.device_function = function.device_function;
            return result;
        }
    }
    result.status = PCIBIOS_DEVICE_NOT_FOUND;
    return result;
}

}  // namespace odflash::sim
