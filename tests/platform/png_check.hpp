#pragma once
// A PNG file checked without a decoder: signature, every chunk's length and CRC, IHDR first,
// IDAT present, IEND last.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace odflash {

// Big-endian 32-bit value at the offset.
inline std::uint32_t be32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

inline std::uint32_t png_crc(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc ^ 0xFFFFFFFF;
}

// Checks the signature, every chunk's length and CRC, IHDR first with the size, IDAT present and
// IEND last; answers the IHDR width and height.
inline std::pair<std::uint32_t, std::uint32_t> check_png_structure(
    const std::vector<std::uint8_t>& png) {
    static constexpr std::array<std::uint8_t, 8> SIGNATURE{0x89, 'P',  'N',  'G',
                                                           '\r', '\n', 0x1A, '\n'};
    EXPECT_GE(png.size(), 8u);
    if (png.size() < 8 || !std::equal(SIGNATURE.begin(), SIGNATURE.end(), png.begin())) {
        ADD_FAILURE() << "no PNG signature";
        return {0, 0};
    }
    std::pair<std::uint32_t, std::uint32_t> size{0, 0};
    std::vector<std::string> chunks;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = be32(png, at);
        if (at + 12 + length > png.size()) {
            ADD_FAILURE() << "chunk runs past the end of the file";
            return {0, 0};
        }
        const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        EXPECT_EQ(png_crc(png.data() + at + 4, length + 4), be32(png, at + 8 + length)) << type;
        if (type == "IHDR") {
            size = {be32(png, at + 8), be32(png, at + 12)};
        }
        chunks.push_back(type);
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
    EXPECT_FALSE(chunks.empty());
    if (!chunks.empty()) {
        EXPECT_EQ(chunks.front(), "IHDR");
        EXPECT_EQ(chunks.back(), "IEND");
    }
    EXPECT_NE(std::find(chunks.begin(), chunks.end(), "IDAT"), chunks.end());
    return size;
}

// The IHDR size of the PNG file at path, after the structure check.
inline std::pair<std::uint32_t, std::uint32_t> check_png_file(const std::filesystem::path& path) {
    std::vector<std::uint8_t> png;
    if (std::FILE* file = std::fopen(path.c_str(), "rb"); file != nullptr) {
        std::uint8_t buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            png.insert(png.end(), buffer, buffer + got);
        }
        std::fclose(file);
    }
    return check_png_structure(png);
}

}  // namespace odflash
