#pragma once
// PCI through the kernel. The tool speaks configuration mechanism #1 (an address double word to
// 0CF8h, then the data at 0CFCh-0CFFh) and asks the BIOS service FIND_PCI_DEVICE; on Linux both
// are answered from sysfs. Each data access becomes one read or write of the addressed
// function's config file, which the kernel carries out under its own configuration lock, so the
// tool's cycles can never interleave with the kernel's on the real address port.

#include <cstdint>
#include <filesystem>

#include "platform/machine.hpp"

namespace odflash {

struct PciFunctionAddress {
    std::uint8_t bus = 0;
    std::uint8_t device = 0;    // 0-31
    std::uint8_t function = 0;  // 0-7
};

class SysfsPciDevices {
  public:
    // `sysfs_root` is /sys on a running system; tests pass a directory tree of their own.
    explicit SysfsPciDevices(std::filesystem::path sysfs_root);

    // FIND_PCI_DEVICE: the index-th function (counted from 0, in bus, device, function order) of
    // PCI segment 0 whose configuration space starts with the vendor and device id.
    PciFindResult find_device(std::uint16_t device_id, std::uint16_t vendor_id,
                              std::uint16_t index) const;

    // `size` bytes (1, 2 or 4) at `offset`; all ones, as a master abort reads, when the function
    // does not exist or the kernel does not give the bytes.
    std::uint32_t read_config(PciFunctionAddress function, std::uint16_t offset, int size) const;
    // Dropped, as a master abort drops it, when the function does not exist.
    void write_config(PciFunctionAddress function, std::uint16_t offset, int size,
                      std::uint32_t value) const;

  private:
    std::filesystem::path config_path(PciFunctionAddress function) const;
    std::filesystem::path devices_dir_;
};

// Configuration mechanism #1 in software: the address register is a latch in this process and
// the data window goes to SysfsPciDevices.
class PciConfigPorts {
  public:
    static constexpr std::uint16_t ADDRESS_PORT = 0x0CF8;
    static constexpr std::uint16_t DATA_PORT = 0x0CFC;
    static constexpr std::uint32_t ENABLE_BIT = 0x8000'0000;

    explicit PciConfigPorts(const SysfsPciDevices& devices) : devices_(devices) {}

    static bool decodes(std::uint16_t port) { return port >= ADDRESS_PORT && port <= 0x0CFF; }

    std::uint32_t read(std::uint16_t port, int size);
    void write(std::uint16_t port, int size, std::uint32_t value);

  private:
    const SysfsPciDevices& devices_;
    std::uint32_t address_ = 0;
};

}  // namespace odflash
