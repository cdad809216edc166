#include "platform/linux/ide_sysfs_evidence.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string_view>
#include <system_error>

namespace odflash {

namespace {

namespace fs = std::filesystem;

// PCI class 01h (mass storage), subclass 01h (IDE). In the programming interface, bit 0 set
// puts the primary channel in native mode and bit 2 the secondary: a clear bit is a channel on
// the legacy ports, 1F0h-1F7h and 3F6h or 170h-177h and 376h.
constexpr unsigned long IDE_CLASS = 0x0101;
constexpr unsigned long PRIMARY_NATIVE = 0x01;
constexpr unsigned long SECONDARY_NATIVE = 0x04;

bool is_pci_function_name(std::string_view name) {
    constexpr std::string_view PATTERN = "hhhh:hh:hh.h";
    if (name.size() != PATTERN.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (PATTERN[i] == 'h' ? !std::isxdigit(c) : c != static_cast<unsigned char>(PATTERN[i])) {
            return false;
        }
    }
    return true;
}

bool starts_with_number(std::string_view name, std::string_view prefix) {
    return name.size() > prefix.size() && name.starts_with(prefix) &&
           std::isdigit(static_cast<unsigned char>(name[prefix.size()]));
}

// Where a sysfs entry really lives: the deepest PCI function above it (empty for none), and
// whether it hangs below an ATA port ("ata1") or the old IDE layer's channel ("ide0").
struct Placement {
    std::string pci_function;
    std::string ata_link;  // "ata1", "ide0", or empty
};

Placement placement_of(const fs::path& entry) {
    std::error_code error;
    const fs::path real = fs::canonical(entry, error);
    Placement placement;
    if (error) return placement;
    for (const fs::path& component : real) {
        const std::string name = component.string();
        if (is_pci_function_name(name)) placement.pci_function = name;
        if (starts_with_number(name, "ata") || starts_with_number(name, "ide")) {
            if (placement.ata_link.empty()) placement.ata_link = name;
        }
    }
    return placement;
}

std::string read_first_line(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::vector<fs::path> entries_of(const fs::path& folder, bool& readable) {
    std::vector<fs::path> entries;
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error) {
        readable = false;
        return entries;
    }
    for (const fs::directory_entry& entry : listing) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace

IdeChannelEvidence read_ide_channel_evidence(const fs::path& sysfs_root) {
    IdeChannelEvidence evidence;
    bool readable = true;
    std::set<std::string> legacy_functions;
    for (const fs::path& function : entries_of(sysfs_root / "bus/pci/devices", readable)) {
        const std::string class_text = read_first_line(function / "class");
        char* end = nullptr;
        const unsigned long class_code = std::strtoul(class_text.c_str(), &end, 16);
        if (class_text.empty() || (class_code >> 8) != IDE_CLASS) continue;
        const unsigned long interface = class_code & 0xFF;
        std::vector<std::string> legacy;
        if ((interface & PRIMARY_NATIVE) == 0) legacy.emplace_back("primary");
        if ((interface & SECONDARY_NATIVE) == 0) legacy.emplace_back("secondary");
        if (legacy.empty()) continue;
        const std::string name = function.filename().string();
        legacy_functions.insert(name);
        std::error_code error;
        const fs::path driver = fs::read_symlink(function / "driver", error);
        if (!error) {
            evidence.holders.push_back(
                "the kernel driver " + driver.filename().string() +
                " bound to the IDE controller " + name + ", which runs the " +
                (legacy.size() == 2 ? std::string("primary and secondary channels")
                                    : legacy.front() + " channel") +
                " on the legacy ports");
        }
    }
    auto judge = [&](const fs::path& entry, const std::string& what) {
        const Placement placement = placement_of(entry);
        if (placement.pci_function.empty()) {
            evidence.holders.push_back(what + " on no PCI function (a legacy driver's, which " +
                                       "may drive 1F0h or 170h)");
        } else if (legacy_functions.count(placement.pci_function) != 0) {
            evidence.holders.push_back(what + " on the IDE controller " + placement.pci_function);
        }
    };
    // No ATA port at all is a kernel without libata's ports, not an unreadable list.
    std::error_code no_ports;
    if (fs::exists(sysfs_root / "class/ata_port", no_ports)) {
        for (const fs::path& port : entries_of(sysfs_root / "class/ata_port", readable)) {
            judge(port, "the ATA port " + port.filename().string());
        }
    }
    for (const fs::path& block : entries_of(sysfs_root / "block", readable)) {
        std::error_code error;
        if (!fs::exists(block / "device", error)) continue;  // loop, ram: no hardware
        const Placement placement = placement_of(block / "device");
        if (placement.ata_link.empty()) continue;  // USB, NVMe, virtio, a SCSI adapter
        judge(block / "device",
              "the disk " + block.filename().string() + " (on " + placement.ata_link + ")");
    }
    evidence.readable = readable;
    return evidence;
}

}  // namespace odflash
