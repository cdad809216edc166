#pragma once
// The simulated PC's PCI bus as the host sees it: configuration mechanism #1 on ports 0CF8h
// (address, with its enable bit 31) and 0CFCh-0CFFh (data), functions with 256-byte
// configuration spaces, and the BIOS FIND_PCI_DEVICE service. Presets place the chip sets of the
// IDE controllers a DOS-era PC may carry, with the registers a BIOS leaves behind.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/machine.hpp"

namespace odflash::sim {

inline constexpr std::uint16_t PCI_ADDRESS_PORT = 0x0CF8;
inline constexpr std::uint16_t PCI_DATA_PORT = 0x0CFC;
inline constexpr std::uint32_t PCI_ADDRESS_ENABLE = 0x8000'0000;  // bit 31: next data access is a
                                                                  // configuration cycle
inline constexpr std::uint8_t PCIBIOS_BAD_VENDOR_ID = 0x83;       // vendor FFFFh is never valid

// One function: where it sits and its whole configuration space. Bytes 00h-03h (ids), 08h-0Bh
// (revision and class) and 0Eh (header type) are wired in the silicon; the rest keeps whatever
// the host writes.
struct PciFunction {
    std::uint8_t bus = 0;
    std::uint8_t device_function = 0;  // device number * 8 + function number
    std::array<std::uint8_t, 256> space{};

    std::uint16_t vendor_id() const;
    std::uint16_t device_id() const;
    std::uint32_t read_dword(std::uint8_t reg) const;         // reg AND FCh
    void write_dword(std::uint8_t reg, std::uint32_t value);  // respects the wired bytes
    void write_byte(std::uint8_t reg, std::uint8_t value);    // respects the wired bytes
};

// The identity a function is built from, one row of a preset.
struct PciFunctionLayout {
    std::uint8_t device;
    std::uint8_t function;
    std::uint16_t vendor_id;
    std::uint16_t device_id;
    std::uint32_t class_revision;  // register 08h: class, subclass, programming interface, revision
    std::uint32_t
        register_20h;  // IDE functions: the bus-master base the BIOS assigned (bit 0: I/O)
};

enum class PciPreset : std::uint8_t {
    None,           // a host bridge and no IDE function the tool knows
    Piix,           // Intel 430FX with 82371FB PIIX
    Piix3,          // Intel 440FX with 82371SB PIIX3
    Piix4,          // Intel 440BX with 82371AB PIIX4
    Ich0,           // Intel 810 with 82801AB ICH0
    Ich,            // Intel 810 with 82801AA ICH
    Sis5513,        // SiS 5571 host bridge with the 5513 IDE function
    Sis5513Sis530,  // SiS 530 host bridge with the 5513 IDE function
    Sis597,         // SiS 5597 host bridge with IDE function 0597h
    Via,            // VIA Apollo VP3 with the VT82C586B bus-master IDE
    Ali,            // ALi Aladdin V with the M5229 IDE
};

struct PciPresetInfo {
    PciPreset preset;
    std::string_view name;         // as --controller takes it
    std::string_view description;  // one line for the option's help
};

std::span<const PciPresetInfo> pci_presets();
std::optional<PciPreset> find_pci_preset(std::string_view name);

class PciBus {
  public:
    PciBus() = default;
    explicit PciBus(PciPreset preset);

    // Adds a function; bytes 00h-0Bh as given, command/status set as a BIOS leaves an
    // enabled device, header type 80h on function 0 once a device has further functions.
    PciFunction& add_function(std::uint8_t bus, const PciFunctionLayout& layout);
    void add_preset(PciPreset preset);

    PciFunction* find_function(std::uint8_t bus, std::uint8_t device_function);
    const std::vector<PciFunction>& functions() const { return functions_; }

    // Mechanism #1. Only double-word accesses to 0CF8h reach the address register; the data
    // window 0CFCh-0CFFh takes byte, word and double-word accesses at its byte lanes. With the
    // enable bit clear, or no function at the address, reads give all ones and writes vanish.
    std::uint32_t address_register() const { return address_; }
    void write_address(std::uint32_t value);
    std::uint32_t read_data(std::uint16_t lane, int width_bytes) const;  // lane 0-3 from 0CFCh
    void write_data(std::uint16_t lane, int width_bytes, std::uint32_t value);

    // FIND_PCI_DEVICE: the index-th function with these ids, scanning buses and device-functions
    // upward as a BIOS does; 00h found, 86h not found, 83h for vendor FFFFh.
    PciFindResult find_device(std::uint16_t device_id, std::uint16_t vendor_id,
                              std::uint16_t index) const;

  private:
    std::size_t addressed_function() const;  // index, or size() when nothing answers
    std::vector<PciFunction> functions_;     // sorted by bus, then device-function
    std::uint32_t address_ = 0;
};

}  // namespace odflash::sim
