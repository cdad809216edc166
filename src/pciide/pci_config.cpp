#include "pciide/pci_config.hpp"

namespace odflash {

namespace {

// Device 1, function 1 on bus 0 has bus_devfn 0009h; register 4Bh then gives 80000948h, and
// byte_shift supplies the remaining 24 bits of shift.
std::uint32_t config_address(std::uint16_t bus_devfn, std::uint8_t register_number) {
    return PCI_CONFIG_ENABLE + (static_cast<std::uint32_t>(bus_devfn) << 8) +
           (register_number & 0xFCu);
}

unsigned byte_shift(std::uint8_t register_number) {
    return 8u * (register_number & 3u);
}

}  // namespace

PciConfig::PciConfig(Machine& machine) : machine_(machine) {}

// Interrupts stay off from the address write to the last data access, so that no handler can
// move the address port in between.
std::uint16_t PciConfig::pci_config_read(std::uint16_t bus_devfn, std::uint8_t register_number) {
    machine_.interrupts_off();
    machine_.port_out32(PCI_CONFIG_ADDRESS_PORT, config_address(bus_devfn, register_number));
    const std::uint32_t value = machine_.port_in32(PCI_CONFIG_DATA_PORT);
    machine_.interrupts_on();
    // For a register at byte 3 of its double word only 8 bits remain after the shift, so the high
    // byte of the answer is 0.
    return static_cast<std::uint16_t>((value >> byte_shift(register_number)) & 0xFFFF);
}

void PciConfig::pci_config_write_byte(std::uint16_t bus_devfn, std::uint8_t register_number,
                                      std::uint8_t value) {
    // The read and the write back share one stretch without interrupts, so a handler cannot change
    // the double word in between. The address set once serves both data accesses.
    machine_.interrupts_off();
    machine_.port_out32(PCI_CONFIG_ADDRESS_PORT, config_address(bus_devfn, register_number));
    std::uint32_t dword = machine_.port_in32(PCI_CONFIG_DATA_PORT);
    const unsigned shift = byte_shift(register_number);
    dword = (dword & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(value) << shift);
    machine_.port_out32(PCI_CONFIG_DATA_PORT, dword);
    machine_.interrupts_on();
}

IdeKind PciConfig::find_ide_controller(PciIdeController& controller) {
    bool host_bridge_found = false;
    for (const IdeControllerProbe& probe : IDE_CONTROLLER_PROBES) {
        const PciFindResult found =
            machine_.pcibios_find_device(probe.device_id, probe.vendor_id, 0);
        const bool is_found = found.status == PCIBIOS_SUCCESSFUL;
        if (probe.kind == IdeKind::None) {
            host_bridge_found = is_found;
            continue;
        }
        if (is_found) {
            controller.kind = host_bridge_found ? probe.kind_with_bridge : probe.kind;
            controller.bus_devfn =
                static_cast<std::uint16_t>(found.bus << 8 | found.device_function);
            controller.bus_master_base = static_cast<std::uint16_t>(
                pci_config_read(controller.bus_devfn, PCI_BUS_MASTER_BASE_REGISTER) & 0xFFFE);
            return controller.kind;
        }
    }
    controller.kind = IdeKind::None;
    return IdeKind::None;
}

}  // namespace odflash
