// Memory flat in the image's size: each program that reads a whole image (odflash-image check
// and diff, the update and the verify on the simulated PC) is run on images of 2 and of 256 banks,
// and the larger may not take more than 2 MiB more at its peak. The figure is the kernel's
// account of the finished child (ru_maxrss), not an estimate.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr long ALLOWED_GROWTH_KIB = 2 * 1024;

// The child's peak resident set in KiB, and its exit status.
struct PeakRun {
    long peak_kib = 0;
    int status = -1;
};

PeakRun run_measured(const std::vector<std::string>& command, const fs::path& folder) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        // What the programs print is not looked at here.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
        if (std::freopen("/dev/null", "w", stderr) == nullptr) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    PeakRun run;
    int status = 0;
    rusage usage{};
    if (child > 0 && ::wait4(child, &status, 0, &usage) == child) {
        run.peak_kib = usage.ru_maxrss;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

class PeakMemory : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("odflash-peak-" + std::to_string(::getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        for (const int banks : {2, 256}) {
            const std::string name = "B" + std::to_string(banks) + ".HEX";
            ASSERT_EQ(
                run_measured({ODFLASH_SAMPLE_IMAGE_TOOL, "--banks", std::to_string(banks), name},
                             folder_)
                    .status,
                0);
        }
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Runs the command once for each image (NAME stands for it) and compares the peaks.
    void expect_flat(const std::vector<std::string>& command, int small_status, int large_status) {
        std::vector<PeakRun> runs;
        for (const char* banks : {"2", "256"}) {
            std::vector<std::string> words;
            for (const std::string& word : command) {
                words.push_back(word == "NAME" ? std::string("B") + banks : word);
                if (word == "NAME.HEX") words.back() = std::string("B") + banks + ".HEX";
            }
            fs::remove(folder_ / "FLASH.BIN");
            runs.push_back(run_measured(words, folder_));
        }
        EXPECT_EQ(runs[0].status, small_status);
        EXPECT_EQ(runs[1].status, large_status);
        EXPECT_GT(runs[0].peak_kib, 0);
        EXPECT_LE(runs[1].peak_kib, runs[0].peak_kib + ALLOWED_GROWTH_KIB)
            << command[0] << ": " << runs[0].peak_kib << " KiB at 2 banks, " << runs[1].peak_kib
            << " KiB at 256";
    }

    fs::path folder_;
};

TEST_F(PeakMemory, ImageCheck) {
    // The generated samples are refused on a real drive: exit 1 is the verdict, not a fault.
    expect_flat({ODFLASH_IMAGE_PATH, "check", "NAME.HEX"}, 1, 1);
}

TEST_F(PeakMemory, ImageDiff) {
    expect_flat({ODFLASH_IMAGE_PATH, "diff", "NAME.HEX", "NAME.HEX"}, 0, 0);
}

// The update reads the whole image through before anything is erased; 256 banks do not fit the
// part and are refused there (code 13, exit 242).
TEST_F(PeakMemory, SimulatedUpdate) {
    expect_flat({ODFLASH_SIM_PATH, "--quiet", "--flash", "FLASH.BIN", "--", "NAME"}, 0, 242);
}

TEST_F(PeakMemory, SimulatedVerify) {
    expect_flat({ODFLASH_SIM_PATH, "--quiet", "--flash", "FLASH.BIN", "--program", "odflash-verify",
                 "--", "NAME"},
                245, 242);
}

}  // namespace
