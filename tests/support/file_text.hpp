#pragma once
// What a program run by a test left in a file: its bytes as they are, read in binary, and its
// lines.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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

// The lines the text's line feeds end, without them; what follows the last line feed is left out.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace odflash::test
