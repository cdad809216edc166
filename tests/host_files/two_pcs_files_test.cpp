// One table of file writing, run on the real PC and on the simulated PC in a host folder (both
// through the host file system, each in a temporary folder of its own) and on the simulated PC
// in its own folder; and the simulated disk's faults, which strike alike in either of its
// folders.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/linux_machine.hpp"
#include "platform/sim/sim_machine.hpp"
#include "support/file_writing_rules.hpp"
#include "support/floating_ports.hpp"

namespace odflash {
namespace {

namespace fs = std::filesystem;

enum class Pc { Real, SimulatedInHostFolder, SimulatedInOwnFolder };

// The test's name for each, in the order of Pc.
constexpr const char* PC_NAMES[] = {"RealPc", "SimulatedPcInHostFolder",
                                    "SimulatedPcInItsOwnFolder"};

std::string pc_name(const ::testing::TestParamInfo<Pc>& info) {
    return PC_NAMES[static_cast<std::size_t>(info.param)];
}

std::string read_all(TextFile& file) {
    std::string text;
    for (int c = file.read_byte(); c != -1; c = file.read_byte()) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

// A PC of the kind asked for, its files in a temporary folder of the test's own.
class PcFiles : public ::testing::TestWithParam<Pc> {
  protected:
    void SetUp() override {
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : test) {
            if (c == '/') c = '_';
        }
        folder_ = fs::path(::testing::TempDir()) /
                  ("odflash_pc_files_" + std::to_string(::getpid()) + "_" + test);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        linux_machine_.reset();
        sim_machine_.reset();
        if (display_fd_ >= 0) ::close(display_fd_);
        if (keyboard_fd_ >= 0) ::close(keyboard_fd_);
        fs::remove_all(folder_);
    }

    void start(const sim::MachineFaults& faults = {}) {
        if (GetParam() == Pc::Real) {
            display_fd_ = ::open((folder_ / "display").c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
            keyboard_fd_ = ::open("/dev/null", O_RDONLY);
            linux_machine_ = std::make_unique<LinuxMachine>(
                ports_, LinuxMachineSetup{keyboard_fd_, display_fd_, folder_ / "sys"});
            return;
        }
        sim::SimConfig config;
        config.host_files = GetParam() == Pc::SimulatedInHostFolder;
        config.faults = faults;
        sim_machine_ = std::make_unique<sim::SimMachine>(config);
    }

    FileSystem& files() { return linux_machine_ ? linux_machine_->files() : sim_machine_->files(); }
    bool in_host_folder() const { return GetParam() != Pc::SimulatedInOwnFolder; }
    // Where the names go: the temporary folder on the host, the top of the PC's own folder.
    std::string prefix() const { return in_host_folder() ? folder_.string() + "/" : ""; }

    // A file put there before the run, as an operator would.
    void put(const std::string& name, std::string_view bytes) {
        if (in_host_folder()) {
            std::ofstream(name, std::ios::binary) << bytes;
        } else {
            sim_machine_->add_file(name, bytes);
        }
    }
    std::optional<std::string> read(const std::string& name) const {
        if (in_host_folder()) return testing::read_host_file(name);
        const auto* bytes = sim_machine_->file_bytes(name);
        if (bytes == nullptr) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    }

  private:
    fs::path folder_;
    int display_fd_ = -1;
    int keyboard_fd_ = -1;
    testing::FloatingPorts ports_;
    std::unique_ptr<LinuxMachine> linux_machine_;
    std::unique_ptr<sim::SimMachine> sim_machine_;
};

using FileWriting = PcFiles;

TEST_P(FileWriting, KeepsTheRulesOfFileWriting) {
    start();
    testing::expect_file_writing_rules(files(), prefix(),
                                       [this](const std::string& name) { return read(name); });
}

TEST_P(FileWriting, TheLogIsMadeOnceAndThenAddedTo) {
    start();
    const std::string log = prefix() + "ODFLASH.LOG";
    for (const char* line : {"one\n", "two\n"}) {
        const OutputFileHandle file = files().open_append_file(log);
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->write(testing::bytes_of(line)));
        EXPECT_TRUE(file->flush_to_disk());
        EXPECT_TRUE(file->close());
    }
    EXPECT_EQ(read(log), std::optional<std::string>("one\ntwo\n"));
    const TextFileHandle text = files().open_text_file(prefix() + "odflash.log");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(read_all(*text), "one\ntwo\n");
    // On the host a link at the log's name is never written through, whatever it points to.
    if (!in_host_folder()) return;
    put(prefix() + "TARGET", "kept");
    fs::create_directories(prefix() + "linked");
    fs::create_symlink(prefix() + "TARGET", prefix() + "linked/ODFLASH.LOG");
    EXPECT_EQ(files().open_append_file(prefix() + "linked/ODFLASH.LOG"), nullptr);
    EXPECT_EQ(read(prefix() + "TARGET"), std::optional<std::string>("kept"));
}

TEST_P(FileWriting, AMissingFileAndAnUncreatableOneAreExplained) {
    start();
    EXPECT_EQ(files().open_text_file(prefix() + "FW.HEX"), nullptr);
    EXPECT_FALSE(files().explain_missing_file(prefix() + "FW.HEX").empty());
    put(prefix() + "FW.HEX", "x");
    EXPECT_EQ(files().create_output_file(prefix() + "fw.hex"), nullptr);
    EXPECT_EQ(files().explain_uncreatable_file(prefix() + "fw.hex"), prefix() + "fw.hex exists");
    // The PC's own folder has a folder wherever a file lies, so only the host has one missing.
    if (!in_host_folder()) return;
    EXPECT_EQ(files().create_output_file(prefix() + "MISSING/FW.HEX"), nullptr);
    EXPECT_NE(
        files().explain_uncreatable_file(prefix() + "MISSING/FW.HEX").find("no folder MISSING"),
        std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothPcs, FileWriting,
                         ::testing::Values(Pc::Real, Pc::SimulatedInHostFolder,
                                           Pc::SimulatedInOwnFolder),
                         pc_name);

// The simulated disk's faults, in the folder on the host and in the PC's own.
using DiskFaults = PcFiles;

TEST_P(DiskFaults, AWriteErrorFillsTheDiskAfterItsBytes) {
    sim::MachineFaults faults;
    faults.file_write_error_at_byte = 5;
    start(faults);
    const OutputFileHandle file = files().create_output_file(prefix() + "FW.HEX");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->write(testing::bytes_of("abc")));
    EXPECT_FALSE(file->write(testing::bytes_of("defg")));
    EXPECT_FALSE(file->write(testing::bytes_of("h")));
    EXPECT_TRUE(file->close());
    EXPECT_EQ(read(prefix() + "FW.HEX"), std::optional<std::string>("abcde"));
    // Each file has the same room, the run log's too.
    EXPECT_FALSE(testing::write_whole_file(files(), prefix() + "OTHER.HEX", "123456"));
    EXPECT_TRUE(testing::write_whole_file(files(), prefix() + "SMALL.HEX", "12345"));
    const OutputFileHandle log = files().open_append_file(prefix() + "ODFLASH.LOG");
    ASSERT_NE(log, nullptr);
    EXPECT_FALSE(log->write(testing::bytes_of("123456")));
}

TEST_P(DiskFaults, AReadErrorEndsEveryFileEarlyAndIsToldApartFromItsEnd) {
    sim::MachineFaults faults;
    faults.file_read_error_at_byte = 3;
    start(faults);
    put(prefix() + "FW.HEX", "ABCDEF");
    put(prefix() + "SHORT.HEX", "AB");
    const TextFileHandle failing = files().open_text_file(prefix() + "FW.HEX");
    ASSERT_NE(failing, nullptr);
    EXPECT_EQ(read_all(*failing), "ABC");
    EXPECT_EQ(failing->read_byte(), -1);
    EXPECT_TRUE(failing->read_failed());
    const TextFileHandle sound = files().open_text_file(prefix() + "SHORT.HEX");
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(read_all(*sound), "AB");
    EXPECT_FALSE(sound->read_failed());
}

TEST_P(DiskFaults, AReadOnlyDiskMakesAndAddsToNoFileAndStillReads) {
    sim::MachineFaults faults;
    faults.read_only_files = true;
    start(faults);
    put(prefix() + "FW.HEX", "AB");
    put(prefix() + "ODFLASH.LOG", "old\n");
    EXPECT_EQ(files().create_output_file(prefix() + "NEW.HEX"), nullptr);
    EXPECT_FALSE(files().file_exists(prefix() + "NEW.HEX"));
    EXPECT_EQ(files().open_append_file(prefix() + "ODFLASH.LOG"), nullptr);
    EXPECT_EQ(files().open_append_file(prefix() + "OTHER.LOG"), nullptr);
    EXPECT_EQ(read(prefix() + "ODFLASH.LOG"), std::optional<std::string>("old\n"));
    const TextFileHandle file = files().open_text_file(prefix() + "FW.HEX");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(read_all(*file), "AB");
}

TEST_P(DiskFaults, ASoundDiskReadsAFileToItsDosMark) {
    start();
    put(prefix() + "FW.HEX",
        "AB\x1A"
        "CD");
    const TextFileHandle file = files().open_text_file(prefix() + "FW.HEX");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(read_all(*file), "AB");
    EXPECT_TRUE(file->ended_at_dos_mark());
    EXPECT_FALSE(file->read_failed());
}

INSTANTIATE_TEST_SUITE_P(BothFolders, DiskFaults,
                         ::testing::Values(Pc::SimulatedInHostFolder, Pc::SimulatedInOwnFolder),
                         pc_name);

}  // namespace
}  // namespace odflash
