// The start screen as odflash-sim's --screenshot draws it: a valid 720x400 PNG.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/present/screen_png.hpp"
#include "platform/sim/sim_machine.hpp"
#include "png_check.hpp"
#include "screen/screen.hpp"

namespace odflash {
namespace {

// 720x400 is 80 by 25 characters of 9x16 pixels, the usual size of VGA text.
TEST(StartScreenPngTest, IsA720x400Png) {
    sim::SimMachine machine;
    Screen screen{machine};
    screen.draw_main_screen();
    screen.show_wait_banner();
    std::random_device seed;
    // The random number keeps runs at the same time from writing to one file.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("odflash-start-" + std::to_string(seed()) + ".png");
    // Without a file there is nothing to check or remove, so a failed write ends the test here.
    ASSERT_TRUE(write_screen_png(machine.screen(), path.string()));
    const auto [width, height] = check_png_file(path);
    std::filesystem::remove(path);
    EXPECT_EQ(width, 720u);
    EXPECT_EQ(height, 400u);
}

}  // namespace
}  // namespace odflash
