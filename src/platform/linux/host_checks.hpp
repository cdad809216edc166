#pragma once
// What the real back end makes sure of before it touches a port or the terminal: an x86 PC, root,
// the kernel's view of PCI, and no kernel driver on the IDE channels that the tool drives. A
// driver there would race the tool for the task file and could corrupt a disk on the same
// channel. Every refusal is one line for standard error and an exit status of its own, apart
// from the tool's 0, 1 and 241-255.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/ide_sysfs_evidence.hpp"
#include "platform/linux/port_io.hpp"

namespace odflash {

struct PortRange {
    std::uint16_t first;
    std::uint16_t last;
};

// The legacy IDE ports, the only ones the back end executes IN and OUT on. The PCI
// configuration ports are not among them: those accesses go to the kernel (pci_sysfs.hpp).
struct IdeChannelPorts {
    std::string_view channel;
    PortRange command_block;
    PortRange control_block;
};

inline constexpr std::array<IdeChannelPorts, 2> IDE_CHANNEL_PORTS = {{
    {"primary", {0x1F0, 0x1F7}, {0x3F6, 0x3F6}},
    {"secondary", {0x170, 0x177}, {0x376, 0x376}},
}};

bool is_ide_port(std::uint16_t port);

enum class RefusalStatus : int {
    NotX86 = 2,              // no x86 I/O space on this machine
    NotRoot = 3,             // port access needs root
    PortListUnreadable = 4,  // /proc/ioports cannot be read, so drivers cannot be ruled out
    ChannelOwned = 5,        // a kernel driver holds an IDE channel's ports
    PciListUnreadable = 6,   // /sys/bus/pci/devices cannot be read
    PortsDenied = 7,         // ioperm refused a range
    AlreadyRunning = 8,      // another odflash holds the drive's bus
    DriversUnseen = 9,  // /proc/ioports hides its ranges and sysfs does not clear both channels
    LockUnsafe = 10,    // the lock file cannot be trusted or taken
};

struct StartupRefusal {
    RefusalStatus status;
    std::string message;  // one line, without the line feed

    int exit_status() const { return static_cast<int>(status); }
};

// The facts the checks judge, read from the running system or made up by a test.
struct HostFacts {
    bool x86_ports = HOST_HAS_X86_PORTS;
    unsigned effective_uid = 0;
    std::optional<std::string> ioports;  // text of /proc/ioports; nullopt when unreadable
    bool pci_devices_readable = false;   // /sys/bus/pci/devices lists
    // What sysfs shows of the channels; judged only when /proc/ioports hides its ranges.
    IdeChannelEvidence sysfs_evidence;
};

struct HostPaths {
    std::filesystem::path proc_ioports = "/proc/ioports";
    std::filesystem::path sysfs_root = "/sys";
};

HostFacts read_host_facts(const HostPaths& paths);

// An entry of /proc/ioports over an IDE port that belongs to a driver, with the PCI function
// above it when there is one (the device to unbind the driver from).
struct IdePortClaim {
    std::string owner;
    std::string pci_function;  // "0000:00:01.1", or empty
    std::string_view channel;
    PortRange range;
};

std::vector<IdePortClaim> find_ide_port_claims(std::string_view ioports);

// True when /proc/ioports cannot show who holds a range: a kernel gives every range as
// 0000-0000 to a reader without CAP_SYS_ADMIN. A text with any such entry, or with none that
// reads at all, is taken as hidden; on a machine that shows its ranges the first entry is the
// DMA controller's 0000-001F and no driver reserves a single port at 0.
bool ioports_hides_ranges(std::string_view ioports);

// nullopt when the tool may go on to ask for its ports.
// The program a refusal speaks for: its name and the arguments it takes, as the line that says
// what to do shows them.
struct HostProgram {
    std::string_view name = "odflash";
    std::string_view arguments = "NAME [position]";
};

std::optional<StartupRefusal> judge_host(const HostFacts& facts, const HostProgram& program = {});

// Grants access to a range of I/O ports; answers 0 or an errno value.
class PortPermission {
  public:
    virtual ~PortPermission() = default;
    virtual int grant(std::uint16_t first, std::uint16_t count) = 0;

  protected:
    PortPermission() = default;
    PortPermission(const PortPermission&) = default;
    PortPermission& operator=(const PortPermission&) = default;
};

class IopermPermission final : public PortPermission {
  public:
    int grant(std::uint16_t first, std::uint16_t count) override;
};

std::optional<StartupRefusal> grant_ide_ports(PortPermission& permission,
                                              const HostProgram& program = {});

// One odflash at a time per machine: two would interleave their register accesses on the same
// drive. The lock is an flock on a file under /run that root owns and only root can write: an
// ordinary user can neither take it nor hold it against the tool, every namespace of the machine
// sees the same file (a network namespace has abstract sockets of its own), and it goes with the
// process however it ends.
inline constexpr std::string_view INSTANCE_LOCK_PATH = "/run/odflash-ide-bus.lock";

class InstanceLock {
  public:
    explicit InstanceLock(std::filesystem::path path = std::filesystem::path(INSTANCE_LOCK_PATH));
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    enum class Outcome : std::uint8_t {
        Held,           // this process holds the lock now (or already did)
        HeldElsewhere,  // another process holds it
        Unsafe,         // the file is a link, not a regular file, or not root's alone
        Unavailable,    // the file cannot be made or opened
    };
    Outcome acquire();
    // Why the last acquire() did not answer Held, in a few words.
    const std::string& trouble() const { return trouble_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::string trouble_;
    int descriptor_ = -1;
};

std::optional<StartupRefusal> take_instance_lock(InstanceLock& lock,
                                                 const HostProgram& program = {});

// The whole start-up check on this system: judge_host, the instance lock, then grant_ide_ports.
std::optional<StartupRefusal> prepare_host(const HostPaths& paths, InstanceLock& lock,
                                           PortPermission& permission,
                                           const HostProgram& program = {});

}  // namespace odflash
