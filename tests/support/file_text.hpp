#pragma once
// What a program run by a test left in a file: its bytes as they are, read in binary.

#include <cstdio>
#include <filesystem>
#include <string>

namespace odflash::test {

// Every byte of the file, or nothing when it cannot be opened (a file the program never made).
inline std::string read_text(const std::filesystem::path& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, got);
    }
    std::fclose(file);
    return text;
}

}  // namespace odflash::test
