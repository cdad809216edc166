#pragma once
// The tool's one screen: four text styles, the static screen drawn at start, the wait and fail
// banners and the reboot notice. Everything goes through the machine's console operations.

#include <cstdint>
#include <string_view>

#include "platform/machine.hpp"
#include "screen/main_screen.hpp"

namespace odflash {

// Row 13 of the banner area names the job: under the wait picture while it runs, under the fail
// picture when it failed. 22 characters each.
struct BannerTexts {
    std::string_view waiting;
    std::string_view failed;
};

inline constexpr BannerTexts UPDATE_BANNER_TEXTS{main_screen_text::WAIT_TEXT.view(),
                                                 main_screen_text::FAIL_TEXT.view()};

class Screen {
  public:
    explicit Screen(Machine& machine, const BannerTexts& banner_texts = UPDATE_BANNER_TEXTS);

    // Each writes the text from (column, row), counted from 1, up to its first zero byte, in
    // its style, and leaves white on black in force (the info writer leaves the background as
    // it found it). A text that runs past column 80 goes on at column 1 of the next row.
    void put_title_text(std::uint8_t column, std::uint8_t row, std::string_view text);
    void put_info_text(std::uint8_t column, std::uint8_t row, std::string_view text);
    void put_message_text(std::uint8_t column, std::uint8_t row, std::string_view text);
    void put_box_text(std::uint8_t column, std::uint8_t row, std::string_view text);

    // Clears the screen, hides the cursor until the process ends, draws the static screen.
    void draw_main_screen();
    // The WAIT picture and "...Now, Downloading..." (or the program's own waiting text) in the
    // banner area.
    void show_wait_banner();
    // Takes away any progress pieces and draws the NG picture and "....Fail to Update...." (or
    // the program's own failed text).
    void show_fail_banner();
    // Covers the power warning in the message box.
    void show_reboot_notice();

    Machine& machine() { return machine_; }

  private:
    void put_text(TextStyle style, std::uint8_t column, std::uint8_t row, std::string_view text);
    void draw(const ScreenLine& line);
    // A banner line, with the program's job text on the row that names the job.
    void draw_banner(const ScreenLine& line, std::string_view job_text);

    Machine& machine_;
    BannerTexts banner_texts_;
};

}  // namespace odflash
