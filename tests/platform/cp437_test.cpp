#include "platform/present/cp437.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

namespace odflash {
namespace {

// glibc's own reading of code page 437, one byte at a time.
std::string iconv_cp437_to_utf8(std::uint8_t byte) {
    iconv_t converter = iconv_open("UTF-8", "CP437");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv knows no CP437";
        return {};
    }
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* in_at = in;
    char* out_at = out;
    std::size_t in_left = 1;
    std::size_t out_left = sizeof out;
    const std::size_t result = iconv(converter, &in_at, &in_left, &out_at, &out_left);
    iconv_close(converter);
    EXPECT_NE(result, static_cast<std::size_t>(-1)) << "byte " << int(byte);
    return std::string(out, sizeof out - out_left);
}

TEST(Cp437Test, AgreesWithIconvOnPrintableAndHighBytes) {
    // A static program (the i686 build) cannot load glibc's conversion modules at run time.
    const iconv_t probe = iconv_open("UTF-8", "CP437");
    if (probe == reinterpret_cast<iconv_t>(-1)) {
        GTEST_SKIP() << "this C library's iconv has no CP437";
    }
    iconv_close(probe);
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte == 0x7F) {
            continue;  // iconv gives the DEL control here; the VGA font draws a house
        }
        EXPECT_EQ(std::string(cp437_to_utf8(static_cast<std::uint8_t>(byte))),
                  iconv_cp437_to_utf8(static_cast<std::uint8_t>(byte)))
            << "byte " << std::hex << byte;
    }
}

TEST(Cp437Test, LowBytesAndDeleteAreGlyphsNotControls) {
    struct Case {
        std::uint8_t byte;
        char16_t code_point;
    };
    const Case cases[] = {
        {0x00, u' '},       // the empty glyph
        {0x01, u'\u263A'},  // smiley
        {0x07, u'\u2022'},  // bullet, not the bell
        {0x0A, u'\u25D9'},  // not a line feed
        {0x1A, u'\u2192'},  // right arrow, not DOS's end of file
        {0x1B, u'\u2190'},  // left arrow, not an escape
        {0x7F, u'\u2302'},  // house
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp437_code_point(c.byte), c.code_point) << "byte " << int(c.byte);
    }
    for (int byte = 0; byte < 256; ++byte) {
        const std::string_view utf8 = cp437_to_utf8(static_cast<std::uint8_t>(byte));
        ASSERT_FALSE(utf8.empty());
        EXPECT_GE(static_cast<unsigned char>(utf8.front()), 0x20) << "byte " << byte;
        EXPECT_NE(utf8, "\x7F");
    }
}

TEST(Cp437Test, TheScreensGraphicBytes) {
    struct Case {
        std::uint8_t byte;
        std::string_view glyph;
    };
    const Case cases[] = {
        {0xB3, "│"}, {0xB5, "╡"}, {0xB8, "╕"}, {0xBA, "║"}, {0xBB, "╗"}, {0xBC, "╝"}, {0xBE, "╛"},
        {0xC4, "─"}, {0xC6, "╞"}, {0xC8, "╚"}, {0xC9, "╔"}, {0xCD, "═"}, {0xCF, "╧"}, {0xD1, "╤"},
        {0xD4, "╘"}, {0xD5, "╒"}, {0xD8, "╪"}, {0xDB, "█"}, {0xDC, "▄"}, {0xDF, "▀"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp437_to_utf8(c.byte), c.glyph) << "byte " << std::hex << int(c.byte);
    }
}

}  // namespace
}  // namespace odflash
