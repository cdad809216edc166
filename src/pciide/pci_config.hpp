#pragma once
// PCI configuration mechanism #1 (address port 0CF8h, data port 0CFCh) and detection of the
// host's IDE controller through the PCI BIOS.

#include <array>
#include <cstdint>

#include "platform/machine.hpp"

namespace odflash {

inline constexpr std::uint16_t PCI_CONFIG_ADDRESS_PORT = 0x0CF8;
inline constexpr std::uint16_t PCI_CONFIG_DATA_PORT = 0x0CFC;
inline constexpr std::uint32_t PCI_CONFIG_ENABLE = 0x80000000;
inline constexpr std::uint8_t PCI_BUS_MASTER_BASE_REGISTER = 0x20;

// The kinds of IDE controller the detection knows.
enum class IdeKind : std::uint16_t {
    None = 0,  // no supported controller was found
    Piix = 1,
    Piix3 = 2,
    Piix4 = 3,
    Ich = 4,
    Ich0 = 5,
    Sis5513 = 6,
    Sis0597 = 7,
    Sis5513With530 = 8,  // the SiS 5513 found after the SiS 530 host bridge
    Via = 9,
    Ali = 10,
};

struct PciIdeController {
    IdeKind kind = IdeKind::None;
    std::uint16_t bus_master_base = 0;  // register 20h, bit 0 (the I/O space flag) cleared
    std::uint16_t bus_devfn = 0;        // bus in the high byte, device * 8 + function in the low
    std::uint16_t drive_index = 0;      // 0 to 3, the drive whose timing is being set
};

// One probe of the detection; kind None marks the SiS 530 host bridge, which only decides the
// kind of the SiS 5513 that follows it.
struct IdeControllerProbe {
    std::uint16_t vendor_id;
    std::uint16_t device_id;
    IdeKind kind;              // kind when found
    IdeKind kind_with_bridge;  // kind when found after the host bridge was found
};

// Probed in this order; the first controller found ends the detection.
inline constexpr std::array<IdeControllerProbe, 10> IDE_CONTROLLER_PROBES{{
    {0x8086, 0x1230, IdeKind::Piix, IdeKind::Piix},               // Intel PIIX (82371FB)
    {0x8086, 0x7010, IdeKind::Piix3, IdeKind::Piix3},             // Intel PIIX3 (82371SB)
    {0x8086, 0x7111, IdeKind::Piix4, IdeKind::Piix4},             // Intel PIIX4 (82371AB)
    {0x8086, 0x2421, IdeKind::Ich0, IdeKind::Ich0},               // Intel ICH0 (82801AB)
    {0x8086, 0x2411, IdeKind::Ich, IdeKind::Ich},                 // Intel ICH (82801AA)
    {0x1039, 0x0530, IdeKind::None, IdeKind::None},               // SiS 530 host bridge
    {0x1039, 0x5513, IdeKind::Sis5513, IdeKind::Sis5513With530},  // SiS 5513 IDE
    {0x1039, 0x0597, IdeKind::Sis0597, IdeKind::Sis0597},         // SiS device 0597h
    {0x1106, 0x0571, IdeKind::Via, IdeKind::Via},                 // VIA bus master IDE
    {0x10B9, 0x5229, IdeKind::Ali, IdeKind::Ali},                 // ALi M5229 IDE
}};

class PciConfig {
  public:
    explicit PciConfig(Machine& machine);

    // The double word at (register AND FCh) shifted right by 8 * (register AND 3), low 16 bits.
    std::uint16_t pci_config_read(std::uint16_t bus_devfn, std::uint8_t register_number);
    // Replaces one byte of its double word; the other three are written back as read.
    void pci_config_write_byte(std::uint16_t bus_devfn, std::uint8_t register_number,
                               std::uint8_t value);

    // Fills the record and answers its kind: None when no supported controller was found.
    IdeKind find_ide_controller(PciIdeController& controller);

  private:
    Machine& machine_;
};

}  // namespace odflash
