#include "platform/linux/host_checks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace odflash {

namespace {

// Both ends are inclusive. 1F8-1FF against 1F0-1F7 fails because 1F8 is above 1F7, while 1F7-1FF
// shares one port and counts.
bool overlaps(PortRange a, PortRange b) {
    return a.first <= b.last && b.first <= a.last;
}

// The result is a view into the caller's text, so it lives no longer than that text. The casts
// matter because isspace is undefined for negative char values.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// "0000:00:01.1": the PCI core's own reservation of a function's legacy or BAR ranges. A driver
// that binds to the function shows up one level below it.
bool is_pci_function_address(std::string_view name) {
    // An h stands for any hex digit and every other character for itself. Equal lengths are
    // required first, so indexing the pattern by the name's positions stays in range.
    constexpr std::string_view PATTERN = "hhhh:hh:hh.h";
    if (name.size() != PATTERN.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (PATTERN[i] == 'h' ? !std::isxdigit(c) : c != static_cast<unsigned char>(PATTERN[i])) {
            return false;
        }
    }
    return true;
}

// Names in /proc/ioports that reserve a range without driving it: bus windows, the PCI
// function itself and the firmware's plug-and-play reservations.
bool is_reservation(std::string_view name) {
    return name.starts_with("PCI Bus") || name.starts_with("pnp ") || name == "PCI conf1" ||
           is_pci_function_address(name);
}

// One parsed line of the port list. The name points into the list's text, which must outlive the
// entry.
struct IoportsLine {
    int depth = 0;
    PortRange range{};
    std::string_view name;
};

// Splits a line such as "    01f0-01f7 : ata_piix" into depth 2, range 1F0-1F7 and the name. The
// separator is searched with its surrounding spaces, so the bare colons inside a PCI address are
// not taken for it. A line of another shape gives nullopt.
std::optional<IoportsLine> parse_ioports_line(std::string_view line) {
    IoportsLine parsed;
    std::size_t pos = 0;
    while (pos < line.size() && line[pos] == ' ') {
        ++pos;
    }
    // The list indents by two spaces for each level of nesting.
    parsed.depth = static_cast<int>(pos / 2);
    const std::size_t dash = line.find('-', pos);
    const std::size_t colon = line.find(" : ", pos);
    if (dash == std::string_view::npos || colon == std::string_view::npos || dash > colon) {
        return std::nullopt;
    }
    // strtoul needs a terminated string, which a view into the line is not, hence the copies.
    const std::string first(line.substr(pos, dash - pos));
    const std::string last(trim(line.substr(dash + 1, colon - dash - 1)));
    char* end = nullptr;
    const unsigned long first_value = std::strtoul(first.c_str(), &end, 16);
    // The empty test is needed as well: strtoul stops at the terminator of an empty string, which
    // would otherwise pass as port 0.
    if (first.empty() || *end != '\0') {
        return std::nullopt;
    }
    const unsigned long last_value = std::strtoul(last.c_str(), &end, 16);
    // The limits are tested before the narrowing below, where 101F0 would turn into 1F0 and look
    // like an IDE port.
    if (last.empty() || *end != '\0' || first_value > 0xFFFF || last_value > 0xFFFF ||
        last_value < first_value) {
        return std::nullopt;
    }
    parsed.range = {static_cast<std::uint16_t>(first_value),
                    static_cast<std::uint16_t>(last_value)};
    parsed.name = trim(line.substr(colon + 3));
    return parsed;
}

std::string hex_port(std::uint16_t port) {
    // The longest result, "FFFFh", takes six bytes with its terminator. Short numbers are padded
    // to three digits, so 60 hex reads 060h.
    char text[8];
    std::snprintf(text, sizeof text, "%03Xh", port);
    return text;
}

std::string describe_range(PortRange range) {
    return range.first == range.last ? hex_port(range.first)
                                     : hex_port(range.first) + "-" + hex_port(range.last);
}

// Keeps the order of first appearance, so the message lists things as they were found.
void append_unique(std::vector<std::string>& list, const std::string& item) {
    for (const auto& existing : list) {
        if (existing == item) {
            return;
        }
    }
    list.push_back(item);
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        joined += (i ? std::string(separator) : std::string()) + items[i];
    }
    return joined;
}

// One sentence per driver: "the kernel driver ata_piix holds the primary and secondary IDE
// channels (1F0h-1F7h, 3F6h, 170h-177h, 376h)", then how to free them.
std::string channel_owned_message(const std::vector<IdePortClaim>& claims,
                                  const HostProgram& program) {
    std::vector<std::string> drivers;
    for (const auto& claim : claims) {
        append_unique(drivers, claim.owner);
    }
    std::vector<std::string> holdings;
    std::vector<std::string> unbinds;
    for (const auto& driver : drivers) {
        std::vector<std::string> channels;
        std::vector<std::string> ranges;
        // Walking the channel table on the outside names primary before secondary, although the
        // port list, sorted by address, brings 170h first.
        for (const auto& channel : IDE_CHANNEL_PORTS) {
            for (const auto& claim : claims) {
                if (claim.owner == driver && claim.channel == channel.channel) {
                    append_unique(channels, std::string(channel.channel));
                    append_unique(ranges, describe_range(claim.range));
                }
            }
        }
        for (const auto& claim : claims) {
            if (claim.owner == driver) {
                // With a PCI function known, only that device is unbound; without one the whole
                // module has to go. Several claims under one function collapse into a single
                // command, while a driver on two functions gets one command for each.
                append_unique(unbinds, claim.pci_function.empty()
                                           ? "modprobe -r " + driver
                                           : "echo " + claim.pci_function +
                                                 " > /sys/bus/pci/drivers/" + driver + "/unbind");
            }
        }
        holdings.push_back("the kernel driver " + driver + " holds the " + join(channels, " and ") +
                           (channels.size() > 1 ? " IDE channels (" : " IDE channel (") +
                           join(ranges, ", ") + ")");
    }
    return std::string(program.name) + ": " + join(holdings, "; ") +
           " and would race the tool for the drive; free the channels with `" +
           join(unbinds, "; ") + "` or boot with modprobe.blacklist=" + join(drivers, ",") +
           ", then run " + std::string(program.name) + " again";
}

// The ranges are hidden and sysfs either cannot be read or shows something on the channels.
std::string drivers_unseen_message(const HostFacts& facts, const HostProgram& program) {
    const std::string name(program.name);
    const IdeChannelEvidence& evidence = facts.sysfs_evidence;
    const std::string seen =
        !evidence.readable ? "the kernel's device lists in /sys cannot be read to rule one out"
                           : "sysfs shows " + join(evidence.holders, "; ");
    return name +
           ": /proc/ioports hides the port ranges (they read 0000-0000 to a process without "
           "CAP_SYS_ADMIN, as in a container), so it cannot show which kernel driver holds the "
           "IDE channels, and " +
           seen + "; run " + name +
           " as root with CAP_SYS_ADMIN, outside a container, and free the channels if a driver "
           "holds them, then run " +
           name + " again";
}

}  // namespace

// Treats the port as a range of one, so 1F7 and 3F6 answer true and 1F8 answers false.
bool is_ide_port(std::uint16_t port) {
    for (const auto& channel : IDE_CHANNEL_PORTS) {
        if (overlaps({port, port}, channel.command_block) ||
            overlaps({port, port}, channel.control_block)) {
            return true;
        }
    }
    return false;
}

HostFacts read_host_facts(const HostPaths& paths) {
    HostFacts facts;
    facts.effective_uid = static_cast<unsigned>(geteuid());
    std::ifstream ioports(paths.proc_ioports);
    if (ioports) {
        std::ostringstream text;
        text << ioports.rdbuf();
        if (!ioports.bad()) {
            facts.ioports = text.str();
        }
    }
    std::error_code error;
    std::filesystem::directory_iterator devices(paths.sysfs_root / "bus/pci/devices", error);
    facts.pci_devices_readable = !error;
    facts.sysfs_evidence = read_ide_channel_evidence(paths.sysfs_root);
    return facts;
}

// Reads the list line by line and keeps the chain of enclosing entries in parents. For a bus
// window holding 0000:00:01.1, which in turn holds 01f0-01f7 : ata_piix, the result is one primary
// claim with owner ata_piix and that function. Owner and function are copied, so claims may
// outlive the text.
std::vector<IdePortClaim> find_ide_port_claims(std::string_view ioports) {
    std::vector<IdePortClaim> claims;
    std::vector<IoportsLine> parents;
    while (!ioports.empty()) {
        const std::size_t end = ioports.find('\n');
        const std::string_view line = ioports.substr(0, end);
        // A last line without a line feed consumes the rest of the text, which ends the loop.
        ioports.remove_prefix(end == std::string_view::npos ? ioports.size() : end + 1);
        const auto entry = parse_ioports_line(line);
        if (!entry) {
            continue;
        }
        // Drops entries at the same or a deeper level, leaving just the ancestors. After depths 0,
        // 1, 2, a new entry at depth 1 leaves only the one at depth 0.
        while (!parents.empty() && parents.back().depth >= entry->depth) {
            parents.pop_back();
        }
        // Reservations make no claim, but they are still pushed below, since a driver nested in
        // one finds its PCI function there.
        if (!is_reservation(entry->name)) {
            for (const auto& channel : IDE_CHANNEL_PORTS) {
                // An entry yields one claim for each block it touches, so a wide range can give
                // several. The range 03f0-03f5 ends just short of 3F6 and gives none.
                for (const PortRange block : {channel.command_block, channel.control_block}) {
                    if (!overlaps(entry->range, block)) {
                        continue;
                    }
                    IdePortClaim claim{std::string(entry->name), {}, channel.channel, entry->range};
                    // Searches from the innermost ancestor outwards, so the nearest PCI function
                    // wins. If there is none, the field stays empty.
                    for (auto parent = parents.rbegin(); parent != parents.rend(); ++parent) {
                        if (is_pci_function_address(parent->name)) {
                            claim.pci_function = std::string(parent->name);
                            break;
                        }
                    }
                    claims.push_back(std::move(claim));
                }
            }
        }
        parents.push_back(*entry);
    }
    return claims;
}

bool ioports_hides_ranges(std::string_view ioports) {
    bool any = false;
    while (!ioports.empty()) {
        const std::size_t end = ioports.find('\n');
        const auto entry = parse_ioports_line(ioports.substr(0, end));
        ioports.remove_prefix(end == std::string_view::npos ? ioports.size() : end + 1);
        if (!entry) {
            continue;
        }
        if (entry->range.first == 0 && entry->range.last == 0) {
            return true;
        }
        any = true;
    }
    return !any;
}

std::optional<StartupRefusal> judge_host(const HostFacts& facts, const HostProgram& program) {
    const std::string name(program.name);
    if (!facts.x86_ports) {
        return StartupRefusal{RefusalStatus::NotX86,
                              name +
                                  ": this machine has no x86 I/O ports; the drive can only be "
                                  "updated from an x86 PC (rehearse with odflash-sim instead)"};
    }
    if (facts.effective_uid != 0) {
        std::string command = name;
        if (!program.arguments.empty()) {
            command += " " + std::string(program.arguments);
        }
        return StartupRefusal{RefusalStatus::NotRoot, name + ": the IDE ports need root; run " +
                                                          name + " as root (sudo " + command + ")"};
    }
    if (!facts.ioports) {
        return StartupRefusal{RefusalStatus::PortListUnreadable,
                              name +
                                  ": cannot read /proc/ioports to make sure no kernel driver "
                                  "holds the IDE channels; mount /proc (mount -t proc proc /proc) "
                                  "and run " +
                                  name + " again"};
    }
    if (ioports_hides_ranges(*facts.ioports) && !facts.sysfs_evidence.shows_both_channels_free()) {
        return StartupRefusal{RefusalStatus::DriversUnseen, drivers_unseen_message(facts, program)};
    }
    if (const auto claims = find_ide_port_claims(*facts.ioports); !claims.empty()) {
        return StartupRefusal{RefusalStatus::ChannelOwned, channel_owned_message(claims, program)};
    }
    if (!facts.pci_devices_readable) {
        return StartupRefusal{RefusalStatus::PciListUnreadable,
                              name +
                                  ": cannot read the kernel's PCI device list in "
                                  "/sys/bus/pci/devices, needed to tune the IDE controller; mount "
                                  "sysfs (mount -t sysfs sysfs /sys) and run " +
                                  name + " again"};
    }
    return std::nullopt;
}

// ioperm acts on the calling thread, so this has to run on the thread that will access the ports,
// or on one that later creates it. On other processors nothing is called and ENOSYS is the answer.
int IopermPermission::grant(std::uint16_t first, std::uint16_t count) {
#if defined(__x86_64__) || defined(__i386__)
    return ioperm(first, count, 1) == 0 ? 0 : errno;
#else
    static_cast<void>(first);
    static_cast<void>(count);
    return ENOSYS;
#endif
}

// Asks for four ranges, the command and control block of each channel, and stops at the first
// refusal. Ranges granted before that are not given back.
std::optional<StartupRefusal> grant_ide_ports(PortPermission& permission,
                                              const HostProgram& program) {
    const std::string name(program.name);
    for (const auto& channel : IDE_CHANNEL_PORTS) {
        for (const PortRange block : {channel.command_block, channel.control_block}) {
            // The ends are inclusive, so 1F0-1F7 asks for 1F7 - 1F0 + 1 = 8 ports and 3F6 alone
            // for 1.
            const int error = permission.grant(
                block.first, static_cast<std::uint16_t>(block.last - block.first + 1));
            if (error != 0) {
                std::string message = name + ": the kernel refused access to the " +
                                      std::string(channel.channel) + " IDE channel's ports " +
                                      describe_range(block) + " (" + std::strerror(error) + ")";
                // EPERM points to missing privilege or a locked-down kernel, which the operator
                // can change. Other errors get the general explanation.
                message += error == EPERM ? "; run " + name +
                                                " as root with CAP_SYS_RAWIO, outside a container, "
                                                "on a kernel without lockdown (Secure Boot off)"
                                          : "; this kernel does not allow user-space port access";
                return StartupRefusal{RefusalStatus::PortsDenied, message};
            }
        }
    }
    return std::nullopt;
}

InstanceLock::InstanceLock(std::filesystem::path path) : path_(std::move(path)) {}

InstanceLock::~InstanceLock() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

InstanceLock::Outcome InstanceLock::acquire() {
    if (descriptor_ >= 0) {
        return Outcome::Held;
    }
    // Never through a link, never waiting on a FIFO, and made private if it is made here.
    const int fd = ::open(path_.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        trouble_ = error == ELOOP
                       ? "it is a symbolic link"
                       : std::string("it cannot be opened (") + std::strerror(error) + ")";
        return error == ELOOP ? Outcome::Unsafe : Outcome::Unavailable;
    }
    struct stat file {};
    const bool looked = ::fstat(fd, &file) == 0;
    if (!looked || !S_ISREG(file.st_mode) || file.st_uid != 0 || (file.st_mode & 022) != 0 ||
        file.st_nlink != 1) {
        trouble_ = !looked                  ? "it cannot be looked at"
                   : !S_ISREG(file.st_mode) ? "it is not a regular file"
                   : file.st_uid != 0
                       ? "it belongs to user " + std::to_string(file.st_uid) + ", not to root"
                   : (file.st_mode & 022) != 0 ? "others than root may write it"
                                               : "it has other names (hard links)";
        ::close(fd);
        return Outcome::Unsafe;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        trouble_ = error == EWOULDBLOCK
                       ? "another process holds it"
                       : std::string("it cannot be locked (") + std::strerror(error) + ")";
        return error == EWOULDBLOCK ? Outcome::HeldElsewhere : Outcome::Unavailable;
    }
    descriptor_ = fd;
    trouble_.clear();
    return Outcome::Held;
}

std::optional<StartupRefusal> take_instance_lock(InstanceLock& lock, const HostProgram& program) {
    const InstanceLock::Outcome outcome = lock.acquire();
    if (outcome == InstanceLock::Outcome::Held) {
        return std::nullopt;
    }
    const std::string name(program.name);
    if (outcome == InstanceLock::Outcome::HeldElsewhere) {
        // One lock for the update and every program that reads the drive back.
        return StartupRefusal{RefusalStatus::AlreadyRunning,
                              name +
                                  ": another odflash is already running on this PC and two would "
                                  "mix their commands on the drive's bus; wait until it has "
                                  "ended, then run " +
                                  name + " again"};
    }
    const std::string file = lock.path().string();
    return StartupRefusal{
        RefusalStatus::LockUnsafe,
        name + ": cannot take the lock " + file +
            " that keeps a second odflash off the drive's bus: " + lock.trouble() +
            (outcome == InstanceLock::Outcome::Unsafe
                 ? "; someone may be trying to block or escape it: remove it (rm " + file +
                       ") and run " + name + " again"
                 : "; make sure /run is there and writable by root (mkdir -p /run), then run " +
                       name + " again")};
}

// The lock comes before the port request, so a second instance is turned away without gaining port
// access. If the ports are refused, the lock stays held until the caller's object is destroyed.
std::optional<StartupRefusal> prepare_host(const HostPaths& paths, InstanceLock& lock,
                                           PortPermission& permission, const HostProgram& program) {
    if (auto refusal = judge_host(read_host_facts(paths), program)) {
        return refusal;
    }
    if (auto refusal = take_instance_lock(lock, program)) {
        return refusal;
    }
    return grant_ide_ports(permission, program);
}

}  // namespace odflash
