// PCI on the real back end, against a made-up sysfs tree: the find-device service and the
// configuration mechanism #1 window, both carried to the functions' config files.

#include "platform/linux/pci_sysfs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace odflash {
namespace {

struct FakeFunction {
    const char* name;  // as the kernel names the directory
    std::uint16_t vendor_id;
    std::uint16_t device_id;
};

// QEMU's "pc" machine, a second PIIX3 IDE function behind a bridge, and one on another PCI
// segment that neither the BIOS service nor mechanism #1 can reach. Listed in no useful order:
// the directory order must not matter.
constexpr std::array<FakeFunction, 7> FAKE_FUNCTIONS = {{
    {"0000:02:00.1", 0x8086, 0x7010},
    {"0000:00:01.3", 0x8086, 0x7113},
    {"0001:00:05.0", 0x8086, 0x7010},
    {"0000:00:01.1", 0x8086, 0x7010},
    {"0000:00:00.0", 0x8086, 0x1237},
    {"0000:00:01.0", 0x8086, 0x7000},
    {"0000:00:0a.0", 0x1039, 0x5513},
}};

class FakeSysfs : public testing::Test {
  protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("odflash-sysfs-" +
                 std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(root_);
        for (const auto& function : FAKE_FUNCTIONS) {
            std::vector<std::uint8_t> config(256);
            for (std::size_t i = 4; i < config.size(); ++i) {
                config[i] = static_cast<std::uint8_t>(i);  // each byte tells its own offset
            }
            config[0] = static_cast<std::uint8_t>(function.vendor_id);
            config[1] = static_cast<std::uint8_t>(function.vendor_id >> 8);
            config[2] = static_cast<std::uint8_t>(function.device_id);
            config[3] = static_cast<std::uint8_t>(function.device_id >> 8);
            write_config(function.name, config);
        }
        // Not a function: the kernel keeps only function links here, but nothing may trip on
        // a stray entry.
        std::ofstream(devices() / "README") << "x";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::filesystem::path devices() const { return root_ / "bus/pci/devices"; }

    void write_config(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::filesystem::create_directories(devices() / name);
        std::ofstream file(devices() / name / "config", std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<std::uint8_t> read_config_file(const std::string& name) const {
        std::vector<std::uint8_t> bytes(4096);
        std::FILE* file = std::fopen((devices() / name / "config").c_str(), "rb");
        bytes.resize(file ? std::fread(bytes.data(), 1, bytes.size(), file) : 0);
        if (file) {
            std::fclose(file);
        }
        return bytes;
    }

    std::filesystem::path root_;
};

struct FindCase {
    std::uint16_t device_id;
    std::uint16_t vendor_id;
    std::uint16_t index;
    std::uint8_t status;
    std::uint8_t bus;
    std::uint8_t device_function;
};

TEST_F(FakeSysfs, FindDeviceCountsMatchesInBusOrder) {
    const SysfsPciDevices pci(root_);
    const std::array<FindCase, 6> cases = {{
        {0x7010, 0x8086, 0, PCIBIOS_SUCCESSFUL, 0, 1 * 8 + 1},  // the PIIX3 IDE at 00:01.1
        {0x7010, 0x8086, 1, PCIBIOS_SUCCESSFUL, 2, 0 * 8 + 1},  // the second one, behind a bridge
        {0x7010, 0x8086, 2, PCIBIOS_DEVICE_NOT_FOUND, 0, 0},    // segment 1 is out of reach
        {0x5513, 0x1039, 0, PCIBIOS_SUCCESSFUL, 0, 10 * 8},     // SiS IDE at 00:0a.0
        {0x1237, 0x8086, 0, PCIBIOS_SUCCESSFUL, 0, 0},          // host bridge at 00:00.0
        {0x0571, 0x1106, 0, PCIBIOS_DEVICE_NOT_FOUND, 0, 0},    // a VIA part that is not there
    }};
    for (const auto& c : cases) {
        const PciFindResult found = pci.find_device(c.device_id, c.vendor_id, c.index);
        EXPECT_EQ(found.status, c.status) << std::hex << c.vendor_id << ":" << c.device_id;
        EXPECT_EQ(found.bus, c.bus) << std::hex << c.vendor_id << ":" << c.device_id;
        EXPECT_EQ(found.device_function, c.device_function)
            << std::hex << c.vendor_id << ":" << c.device_id;
    }
}

TEST(SysfsPciDevicesWithoutTree, FindsNothing) {
    const SysfsPciDevices devices("/nonexistent-odflash-sysfs");
    EXPECT_EQ(devices.find_device(0x7010, 0x8086, 0).status, PCIBIOS_DEVICE_NOT_FOUND);
    EXPECT_EQ(devices.read_config({0, 1, 1}, 0, 4), 0xFFFF'FFFFu);
}

constexpr std::uint32_t address_of(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                   std::uint8_t reg) {
    return PciConfigPorts::ENABLE_BIT | (std::uint32_t{bus} << 16) | (std::uint32_t{device} << 11) |
           (std::uint32_t{function} << 8) | reg;
}

TEST_F(FakeSysfs, DataWindowReadsTheAddressedFunctionsConfig) {
    const SysfsPciDevices pci(root_);
    PciConfigPorts ports(pci);
    ports.write(0x0CF8, 4, address_of(0, 1, 1, 0x00));
    EXPECT_EQ(ports.read(0x0CF8, 4), address_of(0, 1, 1, 0x00));
    EXPECT_EQ(ports.read(0x0CFC, 4), 0x7010'8086u);
    ports.write(0x0CF8, 4, address_of(0, 1, 1, 0x40));
    EXPECT_EQ(ports.read(0x0CFC, 4), 0x4342'4140u);
    EXPECT_EQ(ports.read(0x0CFE, 1), 0x42u);  // byte lanes of the window pick the byte
    EXPECT_EQ(ports.read(0x0CFE, 2), 0x4342u);
    // The low two bits of the address register do not take part in the register number.
    ports.write(0x0CF8, 4, address_of(0, 1, 1, 0x43));
    EXPECT_EQ(ports.read(0x0CFC, 4), 0x4342'4140u);
}

TEST_F(FakeSysfs, DataWindowWritesOnlyTheAddressedBytes) {
    const SysfsPciDevices pci(root_);
    PciConfigPorts ports(pci);
    const auto before = read_config_file("0000:00:0a.0");
    ports.write(0x0CF8, 4, address_of(0, 10, 0, 0x40));
    ports.write(0x0CFC, 4, 0xA1B2'C3D4u);
    ports.write(0x0CF8, 4, address_of(0, 10, 0, 0x48));
    ports.write(0x0CFD, 1, 0x5A);
    auto expected = before;
    expected[0x40] = 0xD4;
    expected[0x41] = 0xC3;
    expected[0x42] = 0xB2;
    expected[0x43] = 0xA1;
    expected[0x49] = 0x5A;
    EXPECT_EQ(read_config_file("0000:00:0a.0"), expected);
    EXPECT_EQ(read_config_file("0000:00:01.1")[0x40], 0x40);  // no other function touched
}

TEST_F(FakeSysfs, WithoutTheEnableBitOrAFunctionTheBusFloats) {
    const SysfsPciDevices pci(root_);
    PciConfigPorts ports(pci);
    const auto before = read_config_file("0000:00:01.1");
    ports.write(0x0CF8, 4, address_of(0, 1, 1, 0x40) & ~PciConfigPorts::ENABLE_BIT);
    EXPECT_EQ(ports.read(0x0CFC, 4), 0xFFFF'FFFFu);
    ports.write(0x0CFC, 4, 0);
    EXPECT_EQ(read_config_file("0000:00:01.1"), before);

    ports.write(0x0CF8, 4, address_of(0, 7, 0, 0x00));  // no function at 00:07.0
    EXPECT_EQ(ports.read(0x0CFC, 4), 0xFFFF'FFFFu);
    EXPECT_EQ(ports.read(0x0CFC, 1), 0xFFu);
    ports.write(0x0CFC, 4, 0x1234'5678u);
    EXPECT_FALSE(std::filesystem::exists(devices() / "0000:00:07.0"));

    // Beyond what the config file holds (a non-root reader sees 64 bytes) reads all ones.
    write_config("0000:00:01.0", std::vector<std::uint8_t>(64, 0x11));
    ports.write(0x0CF8, 4, address_of(0, 1, 0, 0x40));
    EXPECT_EQ(ports.read(0x0CFC, 4), 0xFFFF'FFFFu);
}

TEST_F(FakeSysfs, OnlyDoubleWordAccessesMoveTheAddressLatch) {
    const SysfsPciDevices pci(root_);
    PciConfigPorts ports(pci);
    ports.write(0x0CF8, 4, address_of(0, 1, 1, 0x00));
    ports.write(0x0CF8, 1, 0x00);
    ports.write(0x0CFB, 1, 0x00);
    EXPECT_EQ(ports.read(0x0CF8, 4), address_of(0, 1, 1, 0x00));
    EXPECT_EQ(ports.read(0x0CF9, 1), 0xFFu);
}

}  // namespace
}  // namespace odflash
