// The PNG screenshot drawn through libansilove: a valid 720x400 file, with libpng decoded to the
// VGA colours of the cells.

#include "platform/present/screen_png.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "png_check.hpp"
#include "sample_screen.hpp"

#ifdef ODFLASH_TEST_WITH_LIBPNG
#include <png.h>
#endif

namespace odflash {
namespace {

class ScreenPngTest : public testing::Test {
  protected:
    void SetUp() override {
        std::random_device seed;
        path_ = std::filesystem::temp_directory_path() /
                ("odflash-shot-" + std::to_string(seed()) + ".png");
    }
    void TearDown() override { std::filesystem::remove(path_); }
    std::filesystem::path path_;
};

TEST_F(ScreenPngTest, IsAValid720x400Png) {
    ASSERT_TRUE(write_screen_png(sample_screen(), path_.string()));
    const auto [width, height] = check_png_file(path_);
    EXPECT_EQ(width, 720u);
    EXPECT_EQ(height, 400u);
}

#ifdef ODFLASH_TEST_WITH_LIBPNG
TEST_F(ScreenPngTest, DecodesToTheVgaColoursOfTheCells) {
    ASSERT_TRUE(write_screen_png(sample_screen(), path_.string()));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, path_.c_str()), 0) << image.message;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0)
        << image.message;
    ASSERT_EQ(image.width, 720u);
    ASSERT_EQ(image.height, 400u);
    // The middle pixel of a cell: 9 pixels wide, 16 high.
    const auto pixel = [&](int column, int row) {
        const std::size_t at = ((static_cast<std::size_t>(row - 1) * 16 + 8) * 720 +
                                static_cast<std::size_t>(column - 1) * 9 + 4) *
                               3;
        return std::array<int, 3>{pixels[at], pixels[at + 1], pixels[at + 2]};
    };
    EXPECT_EQ(pixel(10, 1), (std::array<int, 3>{0x00, 0x00, 0xAA}));   // blank in the blue band
    EXPECT_EQ(pixel(40, 12), (std::array<int, 3>{0x00, 0x00, 0x00}));  // cleared black
    EXPECT_EQ(pixel(51, 9), (std::array<int, 3>{0x55, 0xFF, 0xFF}));   // light cyan full block
    EXPECT_EQ(pixel(7, 7), (std::array<int, 3>{0xAA, 0x00, 0xAA}));    // double line on magenta,
                                                                       // between its two strokes
}
#endif

TEST_F(ScreenPngTest, AnUnwritablePathFails) {
    EXPECT_FALSE(write_screen_png(sample_screen(), (path_ / "no" / "such.png").string()));
}

}  // namespace
}  // namespace odflash
