// The start-up checks of the real back end, judged on made-up systems: /proc/ioports texts as
// kernels print them, the user id, and a fake port permission that records what is asked.

#include "platform/linux/host_checks.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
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

// The two expected lists run in parallel: entry i of owners_and_channels and entry i of
// pci_functions describe the same claim, so a new case has to give them equal lengths.
struct ClaimCase {
    const char* what;
    std::string_view ioports;
    // Driver name first, then "primary" or "secondary".
    std::vector<std::pair<std::string, std::string_view>> owners_and_channels;
    // An empty string stands for a claim with no PCI function line above it, as for pata_legacy
    // directly under the bus window.
    std::vector<std::string> pci_functions;
};

class IdePortClaims : public testing::TestWithParam<ClaimCase> {};

// Splits the claims into the two lists and compares them whole, so a missing, extra or reordered
// claim fails as well as a wrong name.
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

// The expected claims follow the order of the text's lines: ata_piix appears at 0170, 01f0, 0376
// and 03f6, hence secondary, primary, secondary, primary. One line can give two claims: bigcard's
// 0100-0200 covers both 1F0h-1F7h and 170h-177h, and there the primary channel comes first
// although its ports are higher.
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

// The message_parts are substrings that must all occur in the refusal's message, in no particular
// order, so the wording between them can change without touching the cases.
struct HostCase {
    const char* what;
    HostFacts facts;
    RefusalStatus status;
    std::vector<std::string> message_parts;
};

HostFacts root_facts(std::string_view ioports) {
    return HostFacts{true, 0, std::string(ioports), true, {}};
}

// Takes the facts by value, so the changed user id stays in the returned copy.
HostFacts with_uid(HostFacts facts, unsigned uid) {
    facts.effective_uid = uid;
    return facts;
}

class HostRefusals : public testing::TestWithParam<HostCase> {};

// Checks what holds for any refusal next to what the case expects: a single line, the program's
// name in front, and an exit status of its own range.
TEST_P(HostRefusals, RefusesWithOneLineAndItsOwnStatus) {
    const HostCase& c = GetParam();
    const auto refusal = judge_host(c.facts);
    ASSERT_TRUE(refusal.has_value()) << c.what;
    EXPECT_EQ(refusal->status, c.status) << c.what;
    const int status = refusal->exit_status();
    // Allows 2 to 240. That leaves out 0 and 1 and stays below the 255 - code statuses of the
    // fatal errors, such as 244 and 249 in the reader's tests.
    EXPECT_TRUE(status > 1 && status < 241) << c.what << ": " << status;
    EXPECT_EQ(refusal->message.find('\n'), std::string::npos) << c.what;
    // Searching backwards from position 0 can match at index 0 only, so this is a test for a
    // prefix.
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
                 HostFacts{false, 0, std::string(FREE_IOPORTS), true, {}},
                 RefusalStatus::NotX86,
                 {"x86"}},
        // Root comes before everything else a non-root process could not even read properly.
        HostCase{"not root",
                 with_uid(root_facts(ATA_PIIX_IOPORTS), 1000),
                 RefusalStatus::NotRoot,
                 {"root"}},
        HostCase{"no /proc",
                 HostFacts{true, 0, std::nullopt, true, {}},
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
                 HostFacts{true, 0, std::string(FREE_IOPORTS), false, {}},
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

// Without a second argument judge_host speaks as "odflash"; here the given name must replace it in
// the prefix, the sudo line and the advice to run again, and the argument text must follow the
// name in the sudo line.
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

// An empty result means the host is accepted; the floppy, serial and bare PCI reservation lines in
// the text must not count against it.
TEST(HostAccepted, FreeChannelsAsRoot) {
    EXPECT_FALSE(judge_host(root_facts(FREE_IOPORTS)));
}

// Stands in for the real port permission: it notes the first port and count of a request and
// answers with an error code, 0 meaning granted.
class RecordingPermission final : public PortPermission {
  public:
    // With the defaults all requests are granted, because even a match on port 0 would return
    // error 0.
    explicit RecordingPermission(std::uint16_t failing_first = 0, int error = 0)
        : failing_first_(failing_first), error_(error) {}
    int grant(std::uint16_t first, std::uint16_t count) override {
        // Recorded before the answer is chosen, so a refused request is in the list too.
        asked.emplace_back(first, count);
        return first == failing_first_ ? error_ : 0;
    }
    std::vector<std::pair<std::uint16_t, std::uint16_t>> asked;

  private:
    std::uint16_t failing_first_;
    int error_;
};

// The order is checked along with the ranges. The control blocks are one port long: 3F6h with a
// count of 1 leaves out 3F7h, which the floppy driver holds in the sample text.
TEST(PortGrants, AskForExactlyTheIdeBlocks) {
    RecordingPermission permission;
    EXPECT_FALSE(grant_ide_ports(permission));
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> expected = {
        {0x1F0, 8}, {0x3F6, 1}, {0x170, 8}, {0x376, 1}};
    EXPECT_EQ(permission.asked, expected);
}

// 170h is the third block asked for, after 1F0h and 3F6h, so three recorded requests show that
// 376h was not tried after the refusal.
TEST(PortGrants, StopAtTheFirstRefusalAndSayWhy) {
    RecordingPermission permission(0x170, EPERM);
    const auto refusal = grant_ide_ports(permission);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, RefusalStatus::PortsDenied);
    EXPECT_EQ(permission.asked.size(), 3u);
    EXPECT_NE(refusal->message.find("secondary IDE channel's ports 170h-177h"), std::string::npos)
        << refusal->message;
    // The value grant returned is treated as an errno code, and its system text has to reach the
    // user.
    EXPECT_NE(refusal->message.find(std::strerror(EPERM)), std::string::npos) << refusal->message;
    EXPECT_NE(refusal->message.find("lockdown"), std::string::npos) << refusal->message;
    EXPECT_EQ(refusal->message.find('\n'), std::string::npos);
}

// Gives a test its own directory in place of /proc and /sys. SetUp sets the paths but creates
// neither the ioports file nor the sysfs tree, so a test starts with both missing and adds what it
// needs.
class HostFiles : public testing::Test {
  protected:
    void SetUp() override {
        root_ =
            std::filesystem::temp_directory_path() /
            ("odflash-host-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        // The seed and test name can be the same in a later run, so leftovers are removed first;
        // otherwise an old ioports file could turn up in the test for missing files.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        paths_.proc_ioports = root_ / "ioports";
        paths_.sysfs_root = root_ / "sys";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // reader opens it.
    void write_ioports(std::string_view text) { std::ofstream(paths_.proc_ioports) << text; }

    std::filesystem::path root_;
    HostPaths paths_;
};

TEST_F(HostFiles, ReadsTheIoportsTextAndTheDeviceList) {
    write_ioports(ATA_PIIX_IOPORTS);
    // An empty directory is enough for the device list to count as readable.
    std::filesystem::create_directories(paths_.sysfs_root / "bus/pci/devices");
    const HostFacts facts = read_host_facts(paths_);
    EXPECT_EQ(facts.ioports, std::string(ATA_PIIX_IOPORTS));
    EXPECT_TRUE(facts.pci_devices_readable);
    // Compared with the build's own constant rather than true, so the test also holds on a machine
    // without x86 ports.
    EXPECT_EQ(facts.x86_ports, HOST_HAS_X86_PORTS);
}

// The ioports text must come back as no value, not as an empty string: judge_host answers a
// missing value with PortListUnreadable, while an empty text would look like a list without
// claims.
TEST_F(HostFiles, MissingFilesAreUnreadable) {
    const HostFacts facts = read_host_facts(paths_);
    EXPECT_FALSE(facts.ioports);
    EXPECT_FALSE(facts.pci_devices_readable);
}

// ---- a kernel that hides the port ranges ------------------------------------------------

// The free machine as a process without CAP_SYS_ADMIN reads it: the same lines, every range
// 0000-0000.
std::string zeroed(std::string_view ioports) {
    std::string text(ioports);
    for (std::size_t line = 0; line < text.size();) {
        const std::size_t start = text.find_first_not_of(' ', line);
        const std::size_t dash = text.find('-', start);
        if (dash != std::string::npos && dash == start + 4 && dash + 5 <= text.size()) {
            text.replace(start, 9, "0000-0000");
        }
        const std::size_t end = text.find('\n', line);
        line = end == std::string::npos ? text.size() : end + 1;
    }
    return text;
}

// A recorded view of sysfs, made as the kernel lays it out: functions under devices/, linked
// from bus/pci/devices, their driver a link into bus/pci/drivers; ATA ports and disks below the
// function (or a platform device) that drives them, linked from class/ata_port and block/.
class RecordedSysfs {
  public:
    explicit RecordedSysfs(std::filesystem::path sys) : sys_(std::move(sys)) {
        std::filesystem::create_directories(sys_ / "bus/pci/devices");
        std::filesystem::create_directories(sys_ / "block");
    }
    void pci_function(const std::string& name, const std::string& class_code,
                      const std::string& driver) {
        const auto device = sys_ / "devices/pci0000:00" / name;
        std::filesystem::create_directories(device);
        std::ofstream(device / "class") << class_code << "\n";
        if (!driver.empty()) {
            std::filesystem::create_directories(sys_ / "bus/pci/drivers" / driver);
            std::filesystem::create_directory_symlink("../../../bus/pci/drivers/" + driver,
                                                      device / "driver");
        }
        std::filesystem::create_directory_symlink("../../../devices/pci0000:00/" + name,
                                                  sys_ / "bus/pci/devices" / name);
    }
    // `parent` is a PCI function or a platform device such as "platform/pata_legacy.0".
    void ata_port(const std::string& parent, const std::string& port) {
        const std::string below = under(parent) + "/" + port + "/ata_port/" + port;
        std::filesystem::create_directories(sys_ / "devices" / below);
        std::filesystem::create_directories(sys_ / "class/ata_port");
        std::filesystem::create_directory_symlink("../../devices/" + below,
                                                  sys_ / "class/ata_port" / port);
    }
    void disk(const std::string& parent, const std::string& link, const std::string& name) {
        const std::string below = under(parent) + "/" + link + "/host0/target0:0:0/0:0:0:0";
        std::filesystem::create_directories(sys_ / "devices" / below);
        std::filesystem::create_directories(sys_ / "block" / name);
        std::filesystem::create_directory_symlink("../../devices/" + below,
                                                  sys_ / "block" / name / "device");
    }
    void loop_device(const std::string& name) {
        std::filesystem::create_directories(sys_ / "block" / name);
    }

  private:
    static std::string under(const std::string& parent) {
        return parent.find('/') == std::string::npos ? "pci0000:00/" + parent : parent;
    }
    std::filesystem::path sys_;
};

constexpr const char* PIIX_IDE = "0000:00:01.1";
constexpr const char* AHCI = "0000:00:1f.2";

struct HiddenRangesCase {
    const char* what;
    std::string ioports;
    void (*record)(RecordedSysfs& sys);
    std::optional<RefusalStatus> status;  // none: the tool may go on
    std::vector<std::string> message_parts;
};

void piix_with_ata_piix_and_a_disk(RecordedSysfs& sys) {
    sys.pci_function(PIIX_IDE, "0x01018a", "ata_piix");
    sys.ata_port(PIIX_IDE, "ata1");
    sys.ata_port(PIIX_IDE, "ata2");
    sys.disk(PIIX_IDE, "ata1", "sda");
}
void piix_free_and_the_disk_on_ahci(RecordedSysfs& sys) {
    sys.pci_function(PIIX_IDE, "0x01018a", "");
    sys.pci_function(AHCI, "0x010601", "ahci");
    sys.ata_port(AHCI, "ata3");
    sys.disk(AHCI, "ata3", "sda");
    sys.loop_device("loop0");
}
void pata_legacy_port(RecordedSysfs& sys) {
    sys.pci_function(PIIX_IDE, "0x01018a", "");
    sys.ata_port("platform/pata_legacy.0", "ata1");
}
void nothing_recorded(RecordedSysfs&) {}
void native_mode_controller(RecordedSysfs& sys) {
    sys.pci_function("0000:00:0c.0", "0x01018f", "pata_pdc2027x");
    sys.ata_port("0000:00:0c.0", "ata1");
    sys.disk("0000:00:0c.0", "ata1", "sda");
}
void secondary_legacy_only(RecordedSysfs& sys) {
    sys.pci_function(PIIX_IDE, "0x010181", "pata_via");
}

class HiddenRanges : public testing::TestWithParam<HiddenRangesCase> {};

TEST_P(HiddenRanges, RefuseUnlessSysfsShowsBothChannelsFree) {
    const HiddenRangesCase& c = GetParam();
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() /
        ("odflash-hidden-" + std::to_string(::getpid()) + "-" +
         testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    HostPaths paths;
    paths.proc_ioports = root / "ioports";
    paths.sysfs_root = root / "sys";
    std::ofstream(paths.proc_ioports) << c.ioports;
    if (c.record != nothing_recorded) {
        RecordedSysfs sys(paths.sysfs_root);
        c.record(sys);
    }
    HostFacts facts = read_host_facts(paths);
    facts.effective_uid = 0;
    facts.x86_ports = true;
    const auto refusal = judge_host(facts);
    std::filesystem::remove_all(root);
    if (!c.status) {
        EXPECT_FALSE(refusal) << refusal->message;
        return;
    }
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, *c.status);
    EXPECT_EQ(refusal->message.find('\n'), std::string::npos);
    for (const auto& part : c.message_parts) {
        EXPECT_NE(refusal->message.find(part), std::string::npos)
            << "\"" << part << "\" missing from: " << refusal->message;
    }
}

const std::string HIDDEN =
    "odflash: /proc/ioports hides the port ranges (they read 0000-0000 to a process without "
    "CAP_SYS_ADMIN, as in a container), so it cannot show which kernel driver holds the IDE "
    "channels, and ";

INSTANTIATE_TEST_SUITE_P(
    RecordedViews, HiddenRanges,
    testing::Values(
        // The blind case: ata_piix drives the system disk's channel, nothing overlaps 1F0h.
        HiddenRangesCase{"zeroed, ata_piix bound",
                         zeroed(ATA_PIIX_IOPORTS),
                         piix_with_ata_piix_and_a_disk,
                         RefusalStatus::DriversUnseen,
                         {HIDDEN + "sysfs shows the kernel driver ata_piix bound to the IDE "
                                   "controller 0000:00:01.1, which runs the primary and secondary "
                                   "channels on the legacy ports; the ATA port ata1 on the IDE "
                                   "controller 0000:00:01.1; the ATA port ata2 on the IDE "
                                   "controller 0000:00:01.1; the disk sda (on ata1) on the IDE "
                                   "controller 0000:00:01.1; run odflash as root with "
                                   "CAP_SYS_ADMIN"}},
        // Some lines zeroed, some not: the view is no more to be trusted than a zeroed one.
        HiddenRangesCase{"partly zeroed, ata_piix bound",
                         std::string(ATA_PIIX_IOPORTS).replace(0, 9, "0000-0000"),
                         piix_with_ata_piix_and_a_disk,
                         RefusalStatus::DriversUnseen,
                         {HIDDEN, "the kernel driver ata_piix bound"}},
        HiddenRangesCase{"no lines at all",
                         "",
                         piix_with_ata_piix_and_a_disk,
                         RefusalStatus::DriversUnseen,
                         {HIDDEN}},
        // The IDE function unbound and the system disk on AHCI: both channels free.
        HiddenRangesCase{"zeroed, channels free",
                         zeroed(FREE_IOPORTS),
                         piix_free_and_the_disk_on_ahci,
                         std::nullopt,
                         {}},
        // A native-mode controller does not drive the legacy ports.
        HiddenRangesCase{"zeroed, native-mode controller",
                         zeroed(FREE_IOPORTS),
                         native_mode_controller,
                         std::nullopt,
                         {}},
        HiddenRangesCase{"zeroed, secondary legacy",
                         zeroed(FREE_IOPORTS),
                         secondary_legacy_only,
                         RefusalStatus::DriversUnseen,
                         {"the kernel driver pata_via bound to the IDE controller 0000:00:01.1, "
                          "which runs the secondary channel on the legacy ports"}},
        // pata_legacy's ports hang below a platform device, not a PCI function.
        HiddenRangesCase{"zeroed, pata_legacy",
                         zeroed(FREE_IOPORTS),
                         pata_legacy_port,
                         RefusalStatus::DriversUnseen,
                         {"the ATA port ata1 on no PCI function"}},
        HiddenRangesCase{"zeroed, no sysfs",
                         zeroed(FREE_IOPORTS),
                         nothing_recorded,
                         RefusalStatus::DriversUnseen,
                         {HIDDEN + "the kernel's device lists in /sys cannot be read to rule one "
                                   "out"}},
        // A kernel that shows its ranges is judged by them, as before.
        HiddenRangesCase{"normal, ata_piix bound",
                         std::string(ATA_PIIX_IOPORTS),
                         piix_with_ata_piix_and_a_disk,
                         RefusalStatus::ChannelOwned,
                         {"the kernel driver ata_piix holds the primary and secondary IDE "
                          "channels"}},
        HiddenRangesCase{"normal, free",
                         std::string(FREE_IOPORTS),
                         piix_free_and_the_disk_on_ahci,
                         std::nullopt,
                         {}}),
    [](const testing::TestParamInfo<HiddenRangesCase>& view) {
        std::string name = view.param.what;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST(HiddenRanges, ZeroedEntriesAreRecognised) {
    EXPECT_FALSE(ioports_hides_ranges(FREE_IOPORTS));
    EXPECT_FALSE(ioports_hides_ranges(ATA_PIIX_IOPORTS));
    EXPECT_TRUE(ioports_hides_ranges(zeroed(FREE_IOPORTS)));
    EXPECT_TRUE(ioports_hides_ranges("  0000-0000 : ata_piix\n01f0-01f7 : ide0\n"));
    EXPECT_TRUE(ioports_hides_ranges(""));
    EXPECT_TRUE(ioports_hides_ranges("no ranges here\n"));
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
