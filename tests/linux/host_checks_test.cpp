// The start-up checks of the real back end, judged on made-up systems: /proc/ioports texts as
// kernels print them, the user id, and a fake port permission that records what is asked.

#include "platform/linux/host_checks.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace odflash {
namespace {

// QEMU's "pc" machine with no driver loaded: the PCI core reserves the legacy IDE ranges for the
// PIIX3 IDE function, nobody drives them.
constexpr std::string_view FREE_IOPORTS =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0060-0060 : keyboard\n"
    "  0170-0177 : 0000:00:01.1\n"
    "  01f0-01f7 : 0000:00:01.1\n"
    "  0376-0376 : 0000:00:01.1\n"
    "  03f2-03f5 : floppy\n"
    "  03f6-03f6 : 0000:00:01.1\n"
    "  03f7-03f7 : floppy DIR\n"
    "  03f8-03ff : serial\n"
    "0cf8-0cff : PCI conf1\n"
    "0d00-ffff : PCI Bus 0000:00\n"
    "  c000-c00f : 0000:00:01.1\n";

// The same machine after ata_piix has bound to the IDE function.
constexpr std::string_view ATA_PIIX_IOPORTS =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0170-0177 : 0000:00:01.1\n"
    "    0170-0177 : ata_piix\n"
    "  01f0-01f7 : 0000:00:01.1\n"
    "    01f0-01f7 : ata_piix\n"
    "  0376-0376 : 0000:00:01.1\n"
    "    0376-0376 : ata_piix\n"
    "  03f6-03f6 : 0000:00:01.1\n"
    "    03f6-03f6 : ata_piix\n"
    "0cf8-0cff : PCI conf1\n";

struct ClaimCase {
    const char* what;
    std::string_view ioports;
    std::vector<std::pair<std::string, std::string_view>> owners_and_channels;
    std::vector<std::string> pci_functions;
};

class IdePortClaims : public testing::TestWithParam<ClaimCase> {};

TEST_P(IdePortClaims, FindsTheDriversOnTheIdeChannels) {
    const ClaimCase& c = GetParam();
    const auto claims = find_ide_port_claims(c.ioports);
    std::vector<std::pair<std::string, std::string_view>> owners;
    std::vector<std::string> functions;
    for (const auto& claim : claims) {
        owners.emplace_back(claim.owner, claim.channel);
        functions.push_back(claim.pci_function);
    }
    EXPECT_EQ(owners, c.owners_and_channels) << c.what;
    EXPECT_EQ(functions, c.pci_functions) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Ioports, IdePortClaims,
    testing::Values(
        // Reservations, bus windows and neighbours of 3F6h (the floppy's 3F7h) are no claim.
        ClaimCase{"free", FREE_IOPORTS, {}, {}},
        // ata_piix bound to the IDE function holds all four ranges.
        ClaimCase{"ata_piix",
                  ATA_PIIX_IOPORTS,
                  {{"ata_piix", "secondary"},
                   {"ata_piix", "primary"},
                   {"ata_piix", "secondary"},
                   {"ata_piix", "primary"}},
                  {"0000:00:01.1", "0000:00:01.1", "0000:00:01.1", "0000:00:01.1"}},
        // An ISA-style driver with no PCI function above it, on the secondary channel only.
        ClaimCase{"pata_legacy",
                  "0000-0cf7 : PCI Bus 0000:00\n  0170-0177 : pata_legacy\n",
                  {{"pata_legacy", "secondary"}},
                  {""}},
        // The old IDE layer's names, and a range that spans the whole primary channel.
        ClaimCase{"ide0",
                  "01f0-01f7 : ide0\n03f6-03f6 : ide0\n",
                  {{"ide0", "primary"}, {"ide0", "primary"}},
                  {"", ""}},
        // A driver that holds only the control block still owns the channel.
        ClaimCase{"control block only",
                  "  0376-0376 : 0000:00:1f.2\n    0376-0376 : pata_via\n",
                  {{"pata_via", "secondary"}},
                  {"0000:00:1f.2"}},
        // A driver in a range next to the channel does not count; one over it does.
        ClaimCase{"neighbours",
                  "01e0-01ef : somecard\n01f8-01ff : othercard\n0100-0200 : bigcard\n",
                  {{"bigcard", "primary"}, {"bigcard", "secondary"}},
                  {"", ""}},
        // Lines a kernel never prints are skipped, not misread.
        ClaimCase{"garbage", "no ranges here\n  zz-01f7 : x\n01f7-01f0 : backwards\n", {}, {}}));

struct HostCase {
    const char* what;
    HostFacts facts;
    RefusalStatus status;
    std::vector<std::string> message_parts;
};

HostFacts root_facts(std::string_view ioports) {
    return HostFacts{true, 0, std::string(ioports), true};
}

HostFacts with_uid(HostFacts facts, unsigned uid) {
    facts.effective_uid = uid;
    return facts;
}

class HostRefusals : public testing::TestWithParam<HostCase> {};

TEST_P(HostRefusals, RefusesWithOneLineAndItsOwnStatus) {
    const HostCase& c = GetParam();
    const auto refusal = judge_host(c.facts);
    ASSERT_TRUE(refusal.has_value()) << c.what;
    EXPECT_EQ(refusal->status, c.status) << c.what;
    const int status = refusal->exit_status();
    EXPECT_TRUE(status > 1 && status < 241) << c.what << ": " << status;
    EXPECT_EQ(refusal->message.find('\n'), std::string::npos) << c.what;
    EXPECT_EQ(refusal->message.rfind("odflash: ", 0), 0u) << refusal->message;
    for (const auto& part : c.message_parts) {
        EXPECT_NE(refusal->message.find(part), std::string::npos)
            << c.what << ": \"" << part << "\" missing from: " << refusal->message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostRefusals,
    testing::Values(
        HostCase{"not x86",
                 HostFacts{false, 0, std::string(FREE_IOPORTS), true},
                 RefusalStatus::NotX86,
                 {"x86"}},
        // Root comes before everything else a non-root process could not even read properly.
        HostCase{"not root",
                 with_uid(root_facts(ATA_PIIX_IOPORTS), 1000),
                 RefusalStatus::NotRoot,
                 {"root"}},
        HostCase{"no /proc",
                 HostFacts{true, 0, std::nullopt, true},
                 RefusalStatus::PortListUnreadable,
                 {"/proc/ioports", "mount -t proc"}},
        HostCase{"ata_piix bound",
                 root_facts(ATA_PIIX_IOPORTS),
                 RefusalStatus::ChannelOwned,
                 {"the kernel driver ata_piix holds the primary and secondary IDE channels "
                  "(1F0h-1F7h, 3F6h, 170h-177h, 376h) and would race the tool for the drive",
                  "`echo 0000:00:01.1 > /sys/bus/pci/drivers/ata_piix/unbind`",
                  "modprobe.blacklist=ata_piix,"}},
        HostCase{"legacy driver",
                 root_facts("  0170-0177 : pata_legacy\n"),
                 RefusalStatus::ChannelOwned,
                 {"the kernel driver pata_legacy holds the secondary IDE channel (170h-177h)",
                  "`modprobe -r pata_legacy`", "modprobe.blacklist=pata_legacy,"}},
        // Two drivers, each named once with what it holds and how to free it.
        HostCase{"two drivers",
                 root_facts("  01f0-01f7 : 0000:00:1f.1\n    01f0-01f7 : pata_via\n"
                            "  03f6-03f6 : 0000:00:1f.1\n    03f6-03f6 : pata_via\n"
                            "  0170-0177 : pata_legacy\n"),
                 RefusalStatus::ChannelOwned,
                 {"the kernel driver pata_via holds the primary IDE channel (1F0h-1F7h, 3F6h); "
                  "the kernel driver pata_legacy holds the secondary IDE channel (170h-177h)",
                  "`echo 0000:00:1f.1 > /sys/bus/pci/drivers/pata_via/unbind; modprobe -r "
                  "pata_legacy`",
                  "modprobe.blacklist=pata_via,pata_legacy,"}},
        HostCase{"no sysfs",
                 HostFacts{true, 0, std::string(FREE_IOPORTS), false},
                 RefusalStatus::PciListUnreadable,
                 {"/sys/bus/pci/devices", "mount -t sysfs"}}));

TEST(HostRefusalStatuses, AreDistinct) {
    const std::vector<RefusalStatus> all = {RefusalStatus::NotX86,
                                            RefusalStatus::NotRoot,
                                            RefusalStatus::PortListUnreadable,
                                            RefusalStatus::ChannelOwned,
                                            RefusalStatus::PciListUnreadable,
                                            RefusalStatus::PortsDenied,
                                            RefusalStatus::AlreadyRunning,
                                            RefusalStatus::DriversUnseen,
                                            RefusalStatus::LockUnsafe};
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            EXPECT_NE(all[i], all[j]);
        }
    }
}

TEST(HostRefused, TheRefusalSpeaksForTheProgramThatWasStarted) {
    const HostProgram probe{"odflash-probe", "[position]"};
    const auto not_root = judge_host(with_uid(root_facts(FREE_IOPORTS), 1000), probe);
    ASSERT_TRUE(not_root);
    EXPECT_EQ(not_root->message,
              "odflash-probe: the IDE ports need root; run odflash-probe as root (sudo "
              "odflash-probe [position])");
    const auto owned = judge_host(root_facts(ATA_PIIX_IOPORTS), probe);
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->message.rfind("odflash-probe: the kernel driver ata_piix holds", 0), 0u);
    EXPECT_NE(owned->message.find("then run odflash-probe again"), std::string::npos);
}

TEST(HostAccepted, FreeChannelsAsRoot) {
    EXPECT_FALSE(judge_host(root_facts(FREE_IOPORTS)));
}

class RecordingPermission final : public PortPermission {
  public:
    explicit RecordingPermission(std::uint16_t failing_first = 0, int error = 0)
        : failing_first_(failing_first), error_(error) {}
    int grant(std::uint16_t first, std::uint16_t count) override {
        asked.emplace_back(first, count);
        return first == failing_first_ ? error_ : 0;
    }
    std::vector<std::pair<std::uint16_t, std::uint16_t>> asked;

  private:
    std::uint16_t failing_first_;
    int error_;
};

TEST(PortGrants, AskForExactlyTheIdeBlocks) {
    RecordingPermission permission;
    EXPECT_FALSE(grant_ide_ports(permission));
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> expected = {
        {0x1F0, 8}, {0x3F6, 1}, {0x170, 8}, {0x376, 1}};
    EXPECT_EQ(permission.asked, expected);
}

TEST(PortGrants, StopAtTheFirstRefusalAndSayWhy) {
    RecordingPermission permission(0x170, EPERM);
    const auto refusal = grant_ide_ports(permission);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, RefusalStatus::PortsDenied);
    EXPECT_EQ(permission.asked.size(), 3u);
    EXPECT_NE(refusal->message.find("secondary IDE channel's ports 170h-177h"), std::string::npos)
        << refusal->message;
    EXPECT_NE(refusal->message.find(std::strerror(EPERM)), std::string::npos) << refusal->message;
    EXPECT_NE(refusal->message.find("lockdown"), std::string::npos) << refusal->message;
    EXPECT_EQ(refusal->message.find('\n'), std::string::npos);
}

class HostFiles : public testing::Test {
  protected:
    void SetUp() override {
        root_ =
            std::filesystem::temp_directory_path() /
            ("odflash-host-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        paths_.proc_ioports = root_ / "ioports";
        paths_.sysfs_root = root_ / "sys";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    void write_ioports(std::string_view text) { std::ofstream(paths_.proc_ioports) << text; }

    std::filesystem::path root_;
    HostPaths paths_;
};

TEST_F(HostFiles, ReadsTheIoportsTextAndTheDeviceList) {
    write_ioports(ATA_PIIX_IOPORTS);
    std::filesystem::create_directories(paths_.sysfs_root / "bus/pci/devices");
    const HostFacts facts = read_host_facts(paths_);
    EXPECT_EQ(facts.ioports, std::string(ATA_PIIX_IOPORTS));
    EXPECT_TRUE(facts.pci_devices_readable);
    EXPECT_EQ(facts.x86_ports, HOST_HAS_X86_PORTS);
}

TEST_F(HostFiles, MissingFilesAreUnreadable) {
    const HostFacts facts = read_host_facts(paths_);
    EXPECT_FALSE(facts.ioports);
    EXPECT_FALSE(facts.pci_devices_readable);
}

// Whoever runs the tests, a refused start never asks for a port.
TEST_F(HostFiles, ARefusedStartAsksForNoPort) {
    write_ioports(ATA_PIIX_IOPORTS);
    std::filesystem::create_directories(paths_.sysfs_root / "bus/pci/devices");
    RecordingPermission permission;
    InstanceLock lock(root_ / "lock");
    const auto refusal = prepare_host(paths_, lock, permission);
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(permission.asked.empty());
}

// The lock is root's file; these need root to make one.
class InstanceLocks : public HostFiles {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a lock file of root's needs root";
        HostFiles::SetUp();
    }
};

TEST_F(InstanceLocks, OneHolderAtATime) {
    const std::filesystem::path path = root_ / "odflash.lock";
    InstanceLock first(path);
    EXPECT_FALSE(take_instance_lock(first));
    EXPECT_FALSE(take_instance_lock(first));  // asking again while holding it
    {
        // Another open of the same file, as another process or namespace would make it.
        InstanceLock second(path);
        const auto refusal = take_instance_lock(second);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->status, RefusalStatus::AlreadyRunning);
        EXPECT_EQ(refusal->message.find('\n'), std::string::npos);
        InstanceLock other(root_ / "other.lock");
        EXPECT_FALSE(take_instance_lock(other));
    }
    // Made private to root.
    struct stat file {};
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    EXPECT_EQ(file.st_uid, 0u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
}

// A process in a network namespace of its own (unshare -n) had an abstract socket namespace of
// its own, and so a second lock; the file under /run is the same one for it.
TEST_F(InstanceLocks, AnotherNetworkNamespaceMeetsTheSameLock) {
    const std::filesystem::path path = root_ / "odflash.lock";
    InstanceLock first(path);
    ASSERT_EQ(first.acquire(), InstanceLock::Outcome::Held);
    constexpr int NO_NAMESPACE = 77;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(NO_NAMESPACE);
        InstanceLock second(path);
        ::_exit(second.acquire() == InstanceLock::Outcome::HeldElsewhere ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == NO_NAMESPACE) GTEST_SKIP() << "no new network namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the second namespace took the lock too";
}

TEST_F(InstanceLocks, GoWithTheHolder) {
    const std::filesystem::path path = root_ / "odflash.lock";
    {
        InstanceLock first(path);
        ASSERT_EQ(first.acquire(), InstanceLock::Outcome::Held);
    }
    InstanceLock second(path);
    EXPECT_EQ(second.acquire(), InstanceLock::Outcome::Held);
}

// A lock file anyone but root could have put there, or one reached through a link, is refused
// with its own status and left as it is: a user could hold it against the tool, or point it
// at a file of root's.
struct UnsafeLockCase {
    const char* what;
    void (*make)(const std::filesystem::path& at);
    std::string trouble;
};

TEST_F(InstanceLocks, ALockFileNotRootsAloneIsRefused) {
    const std::vector<UnsafeLockCase> cases = {
        {"user's file",
         [](const std::filesystem::path& at) {
             std::ofstream(at).put('x');
             ASSERT_EQ(::chown(at.c_str(), 1000, 1000), 0);
         },
         "it belongs to user 1000, not to root"},
        {"writable by others",
         [](const std::filesystem::path& at) {
             std::ofstream(at).put('x');
             ASSERT_EQ(::chmod(at.c_str(), 0666), 0);
         },
         "others than root may write it"},
        {"link to root's file",
         [](const std::filesystem::path& at) {
             std::ofstream(at.string() + "-target").put('x');
             std::filesystem::create_symlink(at.filename().string() + "-target", at);
         },
         "it is a symbolic link"},
        {"dangling link",
         [](const std::filesystem::path& at) { std::filesystem::create_symlink("nowhere", at); },
         "it is a symbolic link"},
        {"fifo", [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"second name",
         [](const std::filesystem::path& at) {
             std::ofstream(at.string() + "-first").put('x');
             ::chmod((at.string() + "-first").c_str(), 0600);
             std::filesystem::create_hard_link(at.string() + "-first", at);
         },
         "it has other names (hard links)"},
    };
    for (const UnsafeLockCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path at = root_ / "lock";
        c.make(at);
        const auto kind = std::filesystem::symlink_status(at).type();
        InstanceLock lock(at);
        const auto refusal = take_instance_lock(lock);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->status, RefusalStatus::LockUnsafe);
        EXPECT_EQ(refusal->message,
                  "odflash: cannot take the lock " + at.string() +
                      " that keeps a second odflash off the drive's bus: " + c.trouble +
                      "; someone may be trying to block or escape it: remove "
                      "it (rm " +
                      at.string() + ") and run odflash again");
        EXPECT_EQ(std::filesystem::symlink_status(at).type(), kind);
        if (std::string(c.what) == "link to root's file") {
            // Nothing was created through the link, and the file it names is as it was.
            EXPECT_EQ(std::filesystem::file_size(at.string() + "-target"), 1u);
        }
        if (std::string(c.what) == "dangling link") {
            EXPECT_FALSE(std::filesystem::exists(root_ / "nowhere"));
        }
        std::vector<std::filesystem::path> made;
        for (const auto& entry : std::filesystem::directory_iterator(root_)) {
            made.push_back(entry.path());
        }
        for (const auto& path : made) std::filesystem::remove(path);
    }
}

TEST_F(InstanceLocks, NoFolderForTheLockIsRefusedWithTheReason) {
    InstanceLock lock(root_ / "no-run" / "odflash.lock");
    const auto refusal = take_instance_lock(lock);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, RefusalStatus::LockUnsafe);
    EXPECT_NE(
        refusal->message.find("it cannot be opened (" + std::string(std::strerror(ENOENT)) + ")"),
        std::string::npos)
        << refusal->message;
    EXPECT_NE(refusal->message.find("mkdir -p /run"), std::string::npos) << refusal->message;
}

}  // namespace
}  // namespace odflash
