// Memory flat in the image's size: each program that reads a whole image (odflash-image check
// and diff, the update and the verify on the simulated PC) is run on images of 2 and of 256 banks,
// and the larger may not take more than 2 MiB more at its peak. The figure is the kernel's
// account of the finished child (ru_maxrss), not an estimate.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr long ALLOWED_GROWTH_KIB = 2 * 1024;

// AddressSanitizer keeps freed blocks out of use for a while: its figures measure that.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MEASURES_MEMORY = false;
#else
constexpr bool MEASURES_MEMORY = true;
#endif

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
        if (!MEASURES_MEMORY) GTEST_SKIP() << "peak memory is not measured under AddressSanitizer";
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

namespace {

// Input that is no image, or that fails as it is read: each ends with its code, the flash of
// the simulated drive as it was before the run, and memory no larger than for a small image.
struct BadInput {
    const char* name;
    // Makes IMAGE.HEX (or whatever stands at the name) in the folder.
    void (*make)(const fs::path& image);
    std::vector<std::string> sim_options;
    int image_status;  // odflash-image check
    int update_status;
};

void write_repeated(const fs::path& path, char byte, std::size_t count) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const std::string piece(0x10000, byte);
    for (std::size_t written = 0; written < count; written += piece.size()) {
        std::fwrite(piece.data(), 1, piece.size(), file);
    }
    std::fclose(file);
}

constexpr std::size_t LARGE_BYTES = 32 * 1024 * 1024;

const std::vector<BadInput>& bad_inputs() {
    static const std::vector<BadInput> inputs = {
        // A colon, then one line of digits that never ends: a record the text ends inside.
        {"endless_line",
         [](const fs::path& image) {
             write_repeated(image, '0', LARGE_BYTES);
             std::FILE* file = std::fopen(image.c_str(), "r+b");
             std::fputc(':', file);
             std::fclose(file);
         },
         {},
         1,
         249},
        // NUL bytes, skipped as text that is no record, then no end record.
        {"nul_bytes",
         [](const fs::path& image) { write_repeated(image, '\0', LARGE_BYTES); },
         {},
         1,
         249},
        // Only a regular file is an image; a FIFO is never waited on.
        {"fifo",
         [](const fs::path& image) { ASSERT_EQ(::mkfifo(image.c_str(), 0600), 0); },
         {},
         2,
         252},
        // Nor is an endless device under the image's name: refused before a byte is read.
        {"dev_zero",
         [](const fs::path& image) { fs::create_symlink("/dev/zero", image); },
         {},
         2,
         252},
        // The medium fails inside the first record: code 5, "fail to read input file!".
        {"read_error_midway",
         [](const fs::path& image) {
             fs::copy_file(fs::path(image).replace_filename("B2.HEX"), image);
         },
         {"--fault", "file-read-error=100"},
         1,
         250},
    };
    return inputs;
}

class BadInputs : public PeakMemory, public testing::WithParamInterface<BadInput> {};

TEST_P(BadInputs, EndWithTheirCodeAndTheFlashUntouched) {
    const BadInput& input = GetParam();
    input.make(folder_ / "IMAGE.HEX");
    const PeakRun small = run_measured({ODFLASH_IMAGE_PATH, "check", "B2.HEX"}, folder_);
    if (std::string(input.name) != "read_error_midway") {
        const PeakRun checked = run_measured({ODFLASH_IMAGE_PATH, "check", "IMAGE.HEX"}, folder_);
        EXPECT_EQ(checked.status, input.image_status);
        if (MEASURES_MEMORY) {
            EXPECT_LE(checked.peak_kib, small.peak_kib + ALLOWED_GROWTH_KIB);
        }
    }
    // A drive with its factory flash, kept as it was.
    ASSERT_EQ(run_measured({ODFLASH_SIM_PATH, "--quiet", "--flash", "FLASH.BIN", "--program",
                            "odflash-probe"},
                           folder_)
                  .status,
              0);
    fs::copy_file(folder_ / "FLASH.BIN", folder_ / "BEFORE.BIN");
    std::vector<std::string> update = {ODFLASH_SIM_PATH, "--quiet", "--flash", "FLASH.BIN"};
    update.insert(update.end(), input.sim_options.begin(), input.sim_options.end());
    update.insert(update.end(), {"--", "IMAGE"});
    const PeakRun run = run_measured(update, folder_);
    EXPECT_EQ(run.status, input.update_status);
    const PeakRun small_update =
        run_measured({ODFLASH_SIM_PATH, "--quiet", "--flash", "OTHER.BIN", "--", "B2"}, folder_);
    if (MEASURES_MEMORY) {
        EXPECT_LE(run.peak_kib, small_update.peak_kib + ALLOWED_GROWTH_KIB);
    }
    EXPECT_EQ(fs::file_size(folder_ / "FLASH.BIN"), fs::file_size(folder_ / "BEFORE.BIN"));
    std::FILE* before = std::fopen((folder_ / "BEFORE.BIN").c_str(), "rb");
    std::FILE* after = std::fopen((folder_ / "FLASH.BIN").c_str(), "rb");
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    for (int a = 0, b = 0; a != EOF || b != EOF;) {
        a = std::fgetc(before);
        b = std::fgetc(after);
        ASSERT_EQ(a, b) << "the flash changed";
    }
    std::fclose(before);
    std::fclose(after);
}

INSTANTIATE_TEST_SUITE_P(Files, BadInputs, testing::ValuesIn(bad_inputs()),
                         [](const testing::TestParamInfo<BadInput>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
