// The programs that read the drive back, from end to end on every simulated part, each run the
// program itself as a user starts it, the flash file carrying the drive from one run to the
// next: a new drive (factory revision 1.00) is probed and backed up, updated to revision 1.05,
// verified against 1.05 (equal) and against the backup (different), updated with the backup and
// verified against it (equal); the flash then holds exactly what it held before the first update
// and the next probe shows revision 1.00. No run of the three programs writes the flash: their
// traces hold no flash write cycle but the identification's, and the flash file stays as it was.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "sample_image.hpp"
#include "sim_run.hpp"

namespace {

namespace sample_image = odflash::sample_image;
using namespace e2e;

struct WriteCycle {
    std::uint32_t address;
    std::uint8_t data;
    bool operator==(const WriteCycle&) const = default;
};

// The flash bus write cycles in a trace: the data byte in sector number and the address in
// features, the bit-16 flag and the cylinder registers, taken when sector count gets the write
// pulse code 42h (C2h with the flag).
class WriteCycleCollector {
  public:
    void line(const char* text) {
        unsigned port = 0;
        unsigned value = 0;
        if (std::sscanf(text, "out8 %x %x", &port, &value) != 2) return;
        if ((port & 0xFFF8) != 0x1F0 && (port & 0xFFF8) != 0x170) return;
        switch (port & 7) {
            case 1:
                features_ = value & 3;
                break;
            case 2:
                if ((value & 0x7F) == 0x42) {
                    const std::uint32_t bit16 = (value & 0x80) != 0 ? 0x10000 : 0;
                    cycles.push_back({features_ << 17 | bit16 | high_ << 8 | low_,
                                      static_cast<std::uint8_t>(data_)});
                }
                break;
            case 3:
                data_ = value;
                break;
            case 4:
                low_ = value;
                break;
            case 5:
                high_ = value;
                break;
            default:
                break;
        }
    }
    std::vector<WriteCycle> cycles;

  private:
    std::uint32_t features_ = 0, high_ = 0, low_ = 0, data_ = 0;
};

// Autoselect and back to reading: the only commands identification sends.
constexpr std::array<WriteCycle, 6> IDENTIFICATION_CYCLES{{
    {0x5555, 0xAA},
    {0x2AAA, 0x55},
    {0x5555, 0x90},
    {0x5555, 0xAA},
    {0x2AAA, 0x55},
    {0x5555, 0xF0},
}};

bool only_identification(const std::vector<WriteCycle>& cycles) {
    if (cycles.empty() || cycles.size() % IDENTIFICATION_CYCLES.size() != 0) return false;
    for (std::size_t k = 0; k < cycles.size(); ++k) {
        if (!(cycles[k] == IDENTIFICATION_CYCLES[k % IDENTIFICATION_CYCLES.size()])) return false;
    }
    return true;
}

struct PartCase {
    const char* chip;
    std::uint32_t update_banks;  // banks the tool's table lets the update write
    std::uint32_t backup_banks;  // banks of the backup: every byte the update can write back
};

std::ostream& operator<<(std::ostream& out, const PartCase& c) {
    return out << c.chip;
}

class CompanionRoundTrip : public ::testing::TestWithParam<PartCase> {
  protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        directory = fs::temp_directory_path() /
                    ("odflash-companions-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(directory);
        fs::create_directories(directory);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(directory);
    }

    // options go before "--", which the program's own arguments follow.
    std::string command(const std::string& program, const std::string& options,
                        const std::string& arguments) const {
        return "cd '" + directory.string() + "' && '" ODFLASH_SIM_PATH "' --quiet --chip '" +
               GetParam().chip + "' --flash drive.bin --screen-bin screen.bin --program " +
               program + " " + options + " -- " + arguments;
    }

    // The update, its exit status.
    int update(const std::string& name) {
        const int raw = std::system((command("odflash", "", name) + " >/dev/null 2>&1").c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    // A companion, traced: its exit status, with the flash file and the trace checked.
    int companion(const std::string& program, const std::string& arguments) {
        const Bytes before = read_file(directory / "drive.bin");
        // The trace comes through a pipe: a backup's is some 30 MB.
        std::FILE* pipe = ::popen(
            (command(program, "--trace /dev/stdout", arguments) + " 2>/dev/null").c_str(), "r");
        if (pipe == nullptr) return -1;
        WriteCycleCollector collector;
        char line[128];
        while (std::fgets(line, sizeof line, pipe) != nullptr) collector.line(line);
        const int raw = ::pclose(pipe);
        if (!before.empty()) {
            EXPECT_TRUE(read_file(directory / "drive.bin") == before)
                << program << " changed the flash";
        }
        EXPECT_TRUE(only_identification(collector.cycles))
            << program << ": " << collector.cycles.size() << " flash write cycles";
        screen = SavedScreen(directory / "screen.bin");
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    fs::path directory;
    SavedScreen screen{""};
};

TEST_P(CompanionRoundTrip, BackupUpdateRestoreVerify) {
    const PartCase& c = GetParam();
    sample_image::SampleRequest request;
    request.bank_count = std::min<std::uint32_t>(2, c.update_banks);
    request.chip = c.chip;
    request.revision = "1.05";
    const sample_image::SampleImage image = sample_image::make_sample_image(request);
    ASSERT_TRUE(image.error.empty()) << image.error;
    write_file(directory / "FW105.HEX", sample_image::write_banked_hex(image.bytes, {}));

    // A new drive.
    ASSERT_EQ(companion("odflash-probe", ""), 0);
    EXPECT_EQ(screen.text(13, 15, 4), "1.00");
    const Bytes factory = read_file(directory / "drive.bin");
    ASSERT_FALSE(factory.empty());

    ASSERT_EQ(companion("odflash-backup", "backup"), 0);
    // Every byte the update can write back, in the banked form; an address space larger than
    // the part reads its bytes again.
    Bytes expected(std::size_t{c.backup_banks} * 0x10000);
    for (std::size_t k = 0; k < expected.size(); ++k) expected[k] = factory[k % factory.size()];
    const std::string expected_text = sample_image::write_banked_hex(expected, {});
    EXPECT_TRUE(read_file(directory / "BACKUP.HEX") ==
                Bytes(expected_text.begin(), expected_text.end()));
    char checksum[32];
    std::snprintf(checksum, sizeof checksum, "[ %04X ]   Finished!",
                  std::accumulate(expected.begin(), expected.end(), 0u) & 0xFFFF);
    EXPECT_EQ(screen.text(32, 19, 20), checksum);

    ASSERT_EQ(update("FW105"), 0);
    EXPECT_EQ(companion("odflash-verify", "FW105"), 0);
    EXPECT_EQ(companion("odflash-verify", "backup"), 245);

    ASSERT_EQ(update("backup"), 0);
    // The update shows the checksum the backup announced, and the revision of the identity
    // block the backup holds where the update looks for it: the factory firmware keeps it in
    // the part's last bank, in the backup wherever the backup reaches that bank.
    const SavedScreen restored(directory / "screen.bin");
    EXPECT_EQ(restored.text(32, 19, 20), checksum);
    const bool backup_reaches_last_bank = std::size_t{c.backup_banks} * 0x10000 >= factory.size();
    EXPECT_EQ(restored.text(31, 15, 4), backup_reaches_last_bank ? "1.00" : "    ");
    EXPECT_EQ(companion("odflash-verify", "backup"), 0);
    EXPECT_TRUE(read_file(directory / "drive.bin") == factory);

    ASSERT_EQ(companion("odflash-probe", ""), 0);
    EXPECT_EQ(screen.text(13, 15, 4), "1.00");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    EveryPart, CompanionRoundTrip,
    ::testing::Values(
        PartCase{"W29EE011", 2, 2},  // DAh/C1h: the W29C011A's row
        PartCase{"W29C011A", 2, 2},
        PartCase{"W29C512A", 1, 1},
        PartCase{"AT29C010A", 2, 2},
        PartCase{"MX29F001T", 2, 2},
        PartCase{"MX29F001B", 2, 2},
        PartCase{"SST39SF010", 2, 2},
        PartCase{"SST39SF512", 1, 1},
        PartCase{"V29C51001T", 2, 2},
        PartCase{"V29C51001B", 2, 2},
        PartCase{"AT29LV512", 1, 1},
        PartCase{"AT49F512", 1, 1},
        PartCase{"AT49F001NT", 2, 2},
        PartCase{"AT49F001N", 2, 2},
        PartCase{"AT29C512", 1, 1},
        PartCase{"AM29F010", 2, 2},
        PartCase{"SST29EE010", 2, 2},
        PartCase{"W29C020C", 4, 4},
        PartCase{"SST39SF020", 4, 4},
        PartCase{"SST39VF010", 2, 2},
        PartCase{"SST39VF512", 1, 1},
        PartCase{"PM29F002T", 4, 4},
        PartCase{"HY29F002T", 4, 4},
        PartCase{"W49F002U", 4, 4},
        // 256 KiB parts that the tool's table gives 128 KiB: all four banks are read, the two the
        // update writes back are kept; it never writes the other two.
        PartCase{"V29C51002T", 2, 2},
        PartCase{"V29C51002B", 2, 2},
        PartCase{"SST29EE512", 1, 1},
        PartCase{"A29002T", 4, 4},
        PartCase{"W29EE011P", 2, 2},  // DAh/06h: the tool's first row
        // Ids no row has: the unknown row's 512 KiB, the 128 KiB part four times over.
        PartCase{"UNKNOWN", 8, 8}),
    [](const ::testing::TestParamInfo<PartCase>& part) { return std::string(part.param.chip); });
// clang-format on

}  // namespace
