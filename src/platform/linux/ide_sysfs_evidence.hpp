#pragma once
// What the kernel's device lists in sysfs show of the legacy IDE channels, for when
// /proc/ioports cannot: without CAP_SYS_ADMIN (a container given only CAP_SYS_RAWIO, capsh
// --drop=cap_sys_admin) every range there reads 0000-0000, yet ioperm still succeeds. A channel
// is taken as held when a driver is bound to a PCI IDE function that runs it in legacy mode, when
// an ATA port or an ATA disk hangs below such a function, or when one hangs below no PCI function
// at all (pata_legacy and the old IDE layer drive 1F0h and 170h from a platform device).

#include <filesystem>
#include <string>
#include <vector>

namespace odflash {

struct IdeChannelEvidence {
    bool readable = false;  // /sys/bus/pci/devices and /sys/block could be listed
    // One phrase for each thing that holds or may hold a legacy channel, for the refusal.
    std::vector<std::string> holders;

    bool shows_both_channels_free() const { return readable && holders.empty(); }
};

// `sysfs_root` is /sys on a running system; tests pass a recorded tree of their own.
IdeChannelEvidence read_ide_channel_evidence(const std::filesystem::path& sysfs_root);

}  // namespace odflash
