#pragma once
// What the end-to-end tests read and write around a run of odflash-sim: whole files, and the
// final screen it saved with --screen-bin.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace odflash::e2e {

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

// A screen saved with --screen-bin: glyph and attribute of each cell, row by row.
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

}  // namespace odflash::e2e
