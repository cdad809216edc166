// Writing files with the POSIX calls, through the real back end, in a folder of its own: the
// rules every back end keeps, folders found in any case, a full disk, and a rename that must
// not replace a file another program put there meanwhile.

#include "platform/host_files/host_output_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/host_files/host_append_file.hpp"
#include "platform/linux/linux_machine.hpp"
#include "support/file_writing_rules.hpp"
#include "support/floating_ports.hpp"

namespace odflash {
namespace {

namespace fs = std::filesystem;

// Exercises the POSIX file-writing calls in a real folder and reads the results back from disk,
// independently of the handle that wrote them. The fixture makes a folder for the running test,
// and the test bodies reach it both as a string prefix for the calls under test and as a path for
// the checks. Some tests go through a LinuxMachine's files and others call the free functions
// directly. Cases about interference put the foreign file, folder, link or FIFO there first, then
// check both the refusal and what is left on disk.
std::optional<std::string> read_host_file(const fs::path& path) {
    return testing::read_host_file(path.string());
}

class HostOutputFileTest : public ::testing::Test {
  protected:
    // The process id and test name keep parallel runs apart. The folder has to exist before the
    // display file is opened inside it.
    void SetUp() override {
        folder_ = fs::path(::testing::TempDir()) /
                  ("odflash_output_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        display_fd_ = ::open((folder_ / "display").c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
        keyboard_fd_ = ::open("/dev/null", O_RDONLY);
    }
    // Runs after the test body, so a machine local to that body is already gone when its
    // descriptors are closed.
    void TearDown() override {
        ::close(display_fd_);
        ::close(keyboard_fd_);
        fs::remove_all(folder_);
    }
    std::string prefix() const { return folder_.string() + "/"; }

    fs::path folder_;
    int display_fd_ = -1;
    int keyboard_fd_ = -1;
    testing::FloatingPorts ports_;
};

TEST_F(HostOutputFileTest, TheLinuxMachineKeepsTheRulesOfFileWriting) {
    LinuxMachine machine(ports_, LinuxMachineSetup{keyboard_fd_, display_fd_, folder_ / "sys"});
    // The reader passed last opens the file by name on the host, so the shared rules compare real
    // contents and not the machine's own account of them.
    testing::expect_file_writing_rules(
        machine.files(), prefix(), [](const std::string& name) { return read_host_file(name); });
}

TEST_F(HostOutputFileTest, FoldersAreFoundInAnyCaseAndTheFileKeepsItsOwnName) {
    fs::create_directories(folder_ / "Backups");
    // On a case-sensitive file system a plain open of BACKUPS/FW.HEX would fail, since only
    // Backups exists; the folder part has to be matched without regard to case.
    auto file = create_posix_output_file(prefix() + "BACKUPS/FW.HEX");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->write(testing::bytes_of("abc")));
    EXPECT_TRUE(file->close());
    EXPECT_EQ(read_host_file(folder_ / "Backups" / "FW.HEX"), std::optional<std::string>("abc"));
    // No folder of that name at all: nothing is created.
    EXPECT_EQ(create_posix_output_file(prefix() + "MISSING/FW.HEX"), nullptr);
    EXPECT_FALSE(fs::exists(folder_ / "MISSING"));
}

TEST_F(HostOutputFileTest, AFullDiskRefusesTheWrite) {
    // Linux answers a write to /dev/full with ENOSPC, which gives a full disk without filling one.
    const int descriptor = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    PosixOutputFile full(descriptor);
    EXPECT_FALSE(full.write(testing::bytes_of(":00000001FF\r\n")));
}

TEST_F(HostOutputFileTest, ARenameNeverReplacesAFileThatAppearedMeanwhile) {
    auto file = create_posix_output_file(prefix() + "FW.HEX.PART");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->write(testing::bytes_of("backup")));
    ASSERT_TRUE(file->flush_to_disk());
    ASSERT_TRUE(file->close());
    // The foreign file differs from the target only in case. A case-sensitive host would let
    // FW.HEX stand beside fw.hex, so the refusal has to come from a comparison that ignores case.
    // The temporary stream closes at the end of the statement, so its text is on file before the
    // rename.
    std::ofstream(folder_ / "fw.hex") << "someone else's";
    EXPECT_FALSE(rename_posix_file(prefix() + "FW.HEX.PART", prefix() + "FW.HEX"));
    EXPECT_EQ(read_host_file(folder_ / "fw.hex"), std::optional<std::string>("someone else's"));
    EXPECT_EQ(read_host_file(folder_ / "FW.HEX.PART"), std::optional<std::string>("backup"));
    EXPECT_FALSE(fs::exists(folder_ / "FW.HEX"));
}

// The run log: made when there is none, found in any case, added to at its end, and never a
// link's target.
TEST_F(HostOutputFileTest, TheLogIsMadeOnceAndThenAddedTo) {
    LinuxMachine machine(ports_, LinuxMachineSetup{keyboard_fd_, display_fd_, folder_ / "sys"});
    // The first pass creates the log and the second must find it and write behind "one".
    for (const char* line : {"one\n", "two\n"}) {
        const OutputFileHandle file = machine.files().open_append_file(prefix() + "ODFLASH.LOG");
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->write(testing::bytes_of(line)));
        EXPECT_TRUE(file->flush_to_disk());
        EXPECT_TRUE(file->close());
    }
    EXPECT_EQ(read_host_file(folder_ / "ODFLASH.LOG"), std::optional<std::string>("one\ntwo\n"));
    // With the log now in lower case, opening ODFLASH.LOG must reach this file; a second file
    // would leave "three" missing from the contents read below.
    fs::rename(folder_ / "ODFLASH.LOG", folder_ / "odflash.log");
    auto again = open_posix_append_file(prefix() + "ODFLASH.LOG");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->write(testing::bytes_of("three\n")));
    EXPECT_TRUE(again->close());
    EXPECT_EQ(read_host_file(folder_ / "odflash.log"),
              std::optional<std::string>("one\ntwo\nthree\n"));
    EXPECT_EQ(open_posix_append_file(prefix() + "MISSING/ODFLASH.LOG"), nullptr);
    fs::create_directories(folder_ / "linked");
    std::ofstream(folder_ / "target") << "kept";
    // The target is an ordinary writable file, so the refusal can only be due to the link.
    fs::create_symlink(folder_ / "target", folder_ / "linked" / "ODFLASH.LOG");
    EXPECT_EQ(open_posix_append_file(prefix() + "linked/ODFLASH.LOG"), nullptr);
    EXPECT_EQ(read_host_file(folder_ / "target"), std::optional<std::string>("kept"));
}

// The backup's file is made only where nothing stands: a FIFO, a folder or a link at its name,
// or at the name it is renamed to, is refused and left as it was.
TEST_F(HostOutputFileTest, NothingThatStandsAtTheNameIsReplacedOrWrittenThrough) {
    struct Standing {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. They return
        // void, as ASSERT_EQ requires.
        void (*make)(const fs::path& at);
    };
    const Standing cases[] = {
        {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
        {"folder", [](const fs::path& at) { fs::create_directory(at); }},
        {"link to a fifo",
         [](const fs::path& at) {
             ASSERT_EQ(::mkfifo((at.string() + "-fifo").c_str(), 0644), 0);
             // The link's target is relative and resolves in the link's own folder: FW.HEX points
             // to FW.HEX-fifo beside it.
             fs::create_symlink(at.filename().string() + "-fifo", at);
         }},
        {"dangling link", [](const fs::path& at) { fs::create_symlink("nowhere", at); }},
    };
    for (const Standing& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(folder_ / "FW.HEX");
        // symlink_status describes the link itself. A status that follows links would report a
        // FIFO for one case and nothing at all for the dangling one.
        const auto kind = fs::symlink_status(folder_ / "FW.HEX").type();
        EXPECT_EQ(create_posix_output_file(prefix() + "FW.HEX"), nullptr);
        auto part = create_posix_output_file(prefix() + "FW.PRT");
        ASSERT_NE(part, nullptr);
        ASSERT_TRUE(part->write(testing::bytes_of("backup")));
        ASSERT_TRUE(part->close());
        EXPECT_FALSE(rename_posix_file(prefix() + "FW.PRT", prefix() + "FW.HEX"));
        EXPECT_EQ(fs::symlink_status(folder_ / "FW.HEX").type(), kind);
        // Creating a file through the dangling link would have made its target, nowhere.
        EXPECT_FALSE(fs::exists(folder_ / "nowhere"));
        // Frees the names for the next case; remove_all accepts a missing name and removes a link
        // without following it.
        for (const auto& name : {"FW.HEX", "FW.HEX-fifo", "FW.PRT"}) fs::remove_all(folder_ / name);
    }
}

}  // namespace
}  // namespace odflash
