#pragma once
// What the end-to-end tests share: odflash-sim started as a user starts it, in a folder of its
// own that holds the images and the drive's flash file, and the files a run leaves.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sample_image.hpp"

namespace e2e {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A screen saved with --screen-bin: glyph and attribute of each cell, row by row.
// What a run with --stats leaves on standard error: the state line, then the statistics line,
// then whatever more there is. Nothing when the two lines are not both there.
struct StateLines {
    std::string line;
    std::string stats;
    std::vector<std::string> more;
};

inline std::optional<StateLines> read_state_lines(const fs::path& path) {
    const Bytes bytes = read_file(path);
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    StateLines lines;
    if (!std::getline(text, lines.line) || !std::getline(text, lines.stats)) return std::nullopt;
    for (std::string more; std::getline(text, more);) lines.more.push_back(more);
    return lines;
}

class SavedScreen {
  public:
    explicit SavedScreen(const fs::path& path) : cells_(read_file(path)) {}
    std::string text(int column, int row, std::size_t length) const {
        std::string out;
        for (std::size_t k = 0; k < length; ++k) {
            const std::size_t cell = static_cast<std::size_t>((row - 1) * 80 + column - 1) + k;
            out.push_back(2 * cell < cells_.size() ? static_cast<char>(cells_[2 * cell]) : '?');
        }
        return out;
    }

  private:
    Bytes cells_;
};

// A fresh folder per test, named after it; kept when the test failed, for a look.
class SimFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        directory =
            fs::temp_directory_path() / ("odflash-e2e-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(directory);
        fs::create_directories(directory);
    }
    void TearDown() override {
        if (!HasFailure()) {
            fs::remove_all(directory);
        }
    }

    // odflash-sim in the folder with the given options, then -- and the tool's arguments; its
    // exit status. Standard error goes to `error_file` when one is named.
    int run_sim(const std::string& options, const std::string& tool_arguments,
                const std::string& error_file = "") const {
        const std::string command = "cd '" + directory.string() +
                                    "' && '" ODFLASH_SIM_PATH "' --quiet " + options + " -- " +
                                    tool_arguments + " >/dev/null 2>" +
                                    (error_file.empty() ? std::string("&1") : error_file);
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    // A sample image of revision 1.05 with `banks` banks for the part, the part's boot block
    // kept, written into the folder as FW.HEX; its bytes, empty (with a failure) when it cannot
    // be made.
    Bytes write_sample_image(std::uint32_t banks, const std::string& chip) const {
        odflash::sample_image::SampleRequest request;
        request.bank_count = banks;
        request.chip = chip;
        request.revision = "1.05";
        const odflash::sample_image::SampleImage image =
            odflash::sample_image::make_sample_image(request);
        EXPECT_TRUE(image.error.empty()) << image.error;
        write_file(directory / "FW.HEX", odflash::sample_image::write_banked_hex(image.bytes, {}));
        return image.bytes;
    }

    fs::path directory;
};

}  // namespace e2e
