/*
 * Answers PCI lookups and configuration cycles from the kernel's config files. A search lists the
 * device folder, sorts the functions into bus order and reads the ids of each until the wanted
 * match is reached. For port access, a double word written to the address port is latched, and
 * later data accesses are decoded from that latch into a function and an offset. A failed read
 * comes back as all ones and a failed write is dropped, so callers see no separate error.
 */
#include "platform/linux/pci_sysfs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace odflash {

namespace {

// Size 2 gives (1 << 16) - 1 = FFFFh. Size 4 is handled apart because shifting a 32-bit value by
// 32 is undefined.
std::uint32_t all_ones(int size) {
    return size >= 4 ? 0xFFFF'FFFFu : (1u << (8 * size)) - 1u;
}

// "0000:00:1f.2" -> bus 00, device 1f, function 2, for segment 0 only: the BIOS service and
// mechanism #1 know no other segment.
std::optional<PciFunctionAddress> parse_function_name(const std::string& name) {
    unsigned segment = 0;
    unsigned bus = 0;
    unsigned device = 0;
    unsigned function = 0;
    char tail = 0;
    // A result of exactly 4 means the trailing %c found nothing, so text after the function digit
    // is refused. The length test refuses names with short fields, such as "0:0:1f.2", which
    // sscanf alone would accept.
    if (std::sscanf(name.c_str(), "%4x:%2x:%2x.%1x%c", &segment, &bus, &device, &function, &tail) !=
            4 ||
        name.size() != 12 || segment != 0 || device > 31 || function > 7) {
        return std::nullopt;
    }
    return PciFunctionAddress{static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(device),
                              static_cast<std::uint8_t>(function)};
}

// The fields do not overlap while device is at most 31 and function at most 7: 00:1f.2 gives FAh,
// and 01:00.0 follows it with 100h.
unsigned order_key(PciFunctionAddress function) {
    return (unsigned{function.bus} << 8) | (unsigned{function.device} << 3) | function.function;
}

// Mechanism #1 address: bit 31 enable, bits 23-16 bus, 15-11 device, 10-8 function, 7-2 the
// double word of the register.
PciFunctionAddress latched_function(std::uint32_t address) {
    // 8000FA08h gives bus 0, device 1Fh, function 2. The cast to eight bits drops the enable bit
    // from the bus.
    return {static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>((address >> 11) & 0x1F),
            static_cast<std::uint8_t>((address >> 8) & 0x07)};
}

// The low two address bits are ignored and the port picks the byte lane: register 08h read through
// port 0CFEh is offset 0Ah.
std::uint16_t data_offset(std::uint32_t address, std::uint16_t port) {
    return static_cast<std::uint16_t>((address & 0xFC) + (port - PciConfigPorts::DATA_PORT));
}

}  // namespace

SysfsPciDevices::SysfsPciDevices(std::filesystem::path sysfs_root)
    : devices_dir_(std::move(sysfs_root) / "bus/pci/devices") {}

std::filesystem::path SysfsPciDevices::config_path(PciFunctionAddress function) const {
    char name[16];
    std::snprintf(name, sizeof name, "0000:%02x:%02x.%x", function.bus, function.device,
                  function.function);
    return devices_dir_ / name / "config";
}

PciFindResult SysfsPciDevices::find_device(std::uint16_t device_id, std::uint16_t vendor_id,
                                           std::uint16_t index) const {
    std::vector<PciFunctionAddress> functions;
    std::error_code error;
    // The error_code form turns a folder that cannot be opened into an empty list, which ends as
    // "not found". Entries arrive in no set order, hence the sort below.
    for (const auto& entry : std::filesystem::directory_iterator(devices_dir_, error)) {
        if (const auto function = parse_function_name(entry.path().filename().string())) {
            functions.push_back(*function);
        }
    }
    std::sort(functions.begin(), functions.end(), [](PciFunctionAddress a, PciFunctionAddress b) {
        return order_key(a) < order_key(b);
    });
    // Configuration space is little-endian with the vendor id first, so the vendor lands in the
    // low half of the double word: device 1234h of vendor 5678h is 12345678h.
    const std::uint32_t wanted = (std::uint32_t{device_id} << 16) | vendor_id;
    std::uint16_t matches = 0;
    for (const auto function : functions) {
        if (read_config(function, 0, 4) != wanted) {
            continue;
        }
        // The count goes up on each match but is compared before the increase, so index 0 stops at
        // the first match and index 1 at the second.
        if (matches++ == index) {
            // Device and function share one byte, as the BIOS returns them: 1f.2 is 31 * 8 + 2 =
            // 250.
            return {PCIBIOS_SUCCESSFUL, function.bus,
                    static_cast<std::uint8_t>(function.device * 8 + function.function)};
        }
    }
    return {PCIBIOS_DEVICE_NOT_FOUND, 0, 0};
}

std::uint32_t SysfsPciDevices::read_config(PciFunctionAddress function, std::uint16_t offset,
                                           int size) const {
    const int fd = ::open(config_path(function).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return all_ones(size);
    }
    std::array<std::uint8_t, 4> bytes{};
    const ssize_t got = ::pread(fd, bytes.data(), static_cast<std::size_t>(size), offset);
    ::close(fd);
    // A short read counts as a failure, so a partly filled value is never returned.
    if (got != size) {
        return all_ones(size);
    }
    std::uint32_t value = 0;
    // Built from the highest byte down, so the result does not depend on the host's byte order:
    // bytes 34h 12h give 1234h.
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes[static_cast<std::size_t>(i)];
    }
    return value;
}

void SysfsPciDevices::write_config(PciFunctionAddress function, std::uint16_t offset, int size,
                                   std::uint32_t value) const {
    const int fd = ::open(config_path(function).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::array<std::uint8_t, 4> bytes{};
    for (int i = 0; i < size; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    // One pwrite of the whole aligned double word is one configuration write cycle.
    [[maybe_unused]] const ssize_t written =
        ::pwrite(fd, bytes.data(), static_cast<std::size_t>(size), offset);
    ::close(fd);
}

// Only a full double word at 0CF8h reaches the latch, and it reads back even with the enable bit
// clear. Narrower accesses there fall through to all ones.
std::uint32_t PciConfigPorts::read(std::uint16_t port, int size) {
    if (port == ADDRESS_PORT && size == 4) {
        return address_;
    }
    if (port < DATA_PORT || (address_ & ENABLE_BIT) == 0) {
        return all_ones(size);  // a plain I/O cycle that nothing claims
    }
    return devices_.read_config(latched_function(address_), data_offset(address_, port), size);
}

void PciConfigPorts::write(std::uint16_t port, int size, std::uint32_t value) {
    if (port == ADDRESS_PORT && size == 4) {
        // Latching touches no device. The address stays until the next such write, so several data
        // accesses can follow one address.
        address_ = value;
        return;
    }
    if (port < DATA_PORT || (address_ & ENABLE_BIT) == 0) {
        return;
    }
    devices_.write_config(latched_function(address_), data_offset(address_, port), size, value);
}

}  // namespace odflash
