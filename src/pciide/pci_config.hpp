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

// Controller kinds; 0 when no supported controller was found.
inline constexpr std::uint16_t IDE_KIND_NONE = 0;
inline constexpr std::uint16_t IDE_KIND_PIIX = 1;
inline constexpr std::uint16_t IDE_KIND_PIIX3 = 2;
inline constexpr std::uint16_t IDE_KIND_PIIX4 = 3;
inline constexpr std::uint16_t IDE_KIND_ICH = 4;
inline constexpr std::uint16_t IDE_KIND_ICH0 = 5;
inline constexpr std::uint16_t IDE_KIND_SIS_5513 = 6;
inline constexpr std::uint16_t IDE_KIND_SIS_0597 = 7;
inline constexpr std::uint16_t IDE_KIND_SIS_5513_WITH_530 = 8;
inline constexpr std::uint16_t IDE_KIND_VIA = 9;
inline constexpr std::uint16_t IDE_KIND_ALI = 10;

struct PciIdeController {
    std::uint16_t kind = IDE_KIND_NONE;
    std::uint16_t bus_master_base = 0;  // register 20h, bit 0 (the I/O space flag) cleared
    std::uint16_t bus_devfn = 0;        // bus in the high byte, device * 8 + function in the low
    std::uint16_t drive_index = 0;      // 0 to 3, the drive whose timing is being set
};

// One probe of the detection; kind 0 marks the SiS 530 host bridge, which only decides the kind
// of the SiS 5513 that follows it.
struct IdeControllerProbe {
    std::uint16_t vendor_id;
    std::uint16_t device_id;
    std::uint16_t kind;              // kind when found
    std::uint16_t kind_with_bridge;  // kind when found after the host bridge was found
};

// Probed in this order; the first controller found ends the detection.
inline constexpr std::array<IdeControllerProbe, 10> IDE_CONTROLLER_PROBES{{
    {0x8086, 0x1230, IDE_KIND_PIIX, IDE_KIND_PIIX},                   // Intel PIIX (82371FB)
    {0x8086, 0x7010, IDE_KIND_PIIX3, IDE_KIND_PIIX3},                 // Intel PIIX3 (82371SB)
    {0x8086, 0x7111, IDE_KIND_PIIX4, IDE_KIND_PIIX4},                 // Intel PIIX4 (82371AB)
    {0x8086, 0x2421, IDE_KIND_ICH0, IDE_KIND_ICH0},                   // Intel ICH0 (82801AB)
    {0x8086, 0x2411, IDE_KIND_ICH, IDE_KIND_ICH},                     // Intel ICH (82801AA)
    {0x1039, 0x0530, IDE_KIND_NONE, IDE_KIND_NONE},                   // SiS 530 host bridge
    {0x1039, 0x5513, IDE_KIND_SIS_5513, IDE_KIND_SIS_5513_WITH_530},  // SiS 5513 IDE
    {0x1039, 0x0597, IDE_KIND_SIS_0597, IDE_KIND_SIS_0597},           // SiS device 0597h
    {0x1106, 0x0571, IDE_KIND_VIA, IDE_KIND_VIA},                     // VIA bus master IDE
    {0x10B9, 0x5229, IDE_KIND_ALI, IDE_KIND_ALI},                     // ALi M5229 IDE
}};

class PciConfig {
  public:
    explicit PciConfig(Machine& machine);

    // The double word at (register AND FCh) shifted right by 8 * (register AND 3), low 16 bits.
    std::uint16_t pci_config_read(std::uint16_t bus_devfn, std::uint8_t register_number);
    // Replaces one byte of its double word; the other three are written back as read.
    void pci_config_write_byte(std::uint16_t bus_devfn, std::uint8_t register_number,
                               std::uint8_t value);

    // Fills the record and answers its kind.
    std::uint16_t find_ide_controller(PciIdeController& controller);

  private:
    Machine& machine_;
};

}  // namespace odflash
