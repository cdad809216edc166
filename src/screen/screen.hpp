#pragma once
// The tool's one screen: four text styles, the static screen drawn at start, the wait and fail
// banners and the reboot notice. Everything goes through the machine's console operations.

#include <cstdint>
#include <string_view>

#include "platform/machine.hpp"
#include "screen/main_screen.hpp"

namespace odflash {

class Screen {
  public:
    explicit Screen(Machine& machine);

    // Each writes the text from (column, row), counted from 1, up to its first zero byte, in
    // its style, and leaves white on black in force (the info writer leaves the background as
    // it found it). A text that runs past column 80 goes on at column 1 of the next row.
    void put_title_text(std::uint8_t column, std::uint8_t row, std::string_view text);
    void put_info_text(std::uint8_t column, std::uint8_t row, std::string_view text);
    void put_message_text(std::uint8_t column, std::uint8_t row, std::string_view text);
    void put_box_text(std::uint8_t column, std::uint8_t row, std::string_view text);

    // Clears the screen, hides the cursor until the process ends, draws the static screen.
    void draw_main_screen();
    // The WAIT picture and "...Now, Downloading..." in the banner area.
    void show_wait_banner();
    // Takes away any progress pieces and draws the NG picture and "....Fail to Update....".
    void show_fail_banner();
    // Covers the power warning in the message box.
    void show_reboot_notice();

    Machine& machine() { return machine_; }

  private:
    void put_text(TextStyle style, std::uint8_t column, std::uint8_t row, std::string_view text);
    void draw(const ScreenLine& line);

    Machine& machine_;
};

}  // namespace odflash
