#pragma once
// The fixed screen: the title band, the information box, the message box and the banners, as
// tables of (row, column, style, text) in the order they are drawn. Graphic bytes are code
// page 437: C4h light and CDh double horizontals, B3h light vertical, the double-line frame of
// the message box and the mixed corners and tees of the information box; DBh, DCh and DFh are
// the full, lower half and upper half blocks of the pictures.

#include <array>
#include <cstdint>
#include <string_view>

#include "screen/fixed_text.hpp"

namespace odflash {

enum class TextStyle : std::uint8_t {
    Title,    // yellow on blue
    Info,     // light cyan on the background in force
    Message,  // white on blue (9 requested, the console keeps 1)
    Box,      // white on magenta (13 requested, the console keeps 5)
};

struct ScreenLine {
    std::uint8_t row;
    std::uint8_t column;
    TextStyle style;
    std::string_view text;
};

namespace main_screen_text {
// 81 characters: the last blank wraps to column 1 of row 2 and the notice line covers it.
inline constexpr auto TITLE =
    quoted("           E-IDE/ATAPI KV DVD-ROM Drive FLASH Program, Revision 1.04             ");
inline constexpr auto NOTICE =
    quoted("(c) odflash authors. Firmware update for the KV DVD-ROM QMX4417C drive only.    ");
inline constexpr auto TITLE_RULE = quoted(" ") + repeated<78>('\xC4') + quoted(" ");
inline constexpr auto SLOGAN = quoted("<<< MAX 12X SPEED TRAY TYPE KV DVD-ROM DRIVE >>>");

// clang-format off
inline constexpr auto BOX_TOP = quoted("\xD5") + repeated<17>('\xCD') + quoted("\xD1") + repeated<19>('\xCD') + quoted("\xB8");
inline constexpr auto BOX_FILE_NAME = quoted("\xB3") + quoted("    FILE NAME    ") + quoted("\xB3") + repeated<19>(' ') + quoted("\xB3");
inline constexpr auto BOX_PORT = quoted("\xB3") + quoted("  DRIVE on PORT  ") + quoted("\xB3") + repeated<19>(' ') + quoted("\xB3");
inline constexpr auto BOX_DIVIDER = quoted("\xC6") + repeated<17>('\xCD') + quoted("\xD8") + repeated<19>('\xCD') + quoted("\xB5");
inline constexpr auto BOX_VENDOR = quoted("\xB3") + quoted("     VENDOR      ") + quoted("\xB3") + repeated<19>(' ') + quoted("\xB3");
inline constexpr auto BOX_MODEL = quoted("\xB3") + quoted("     MODEL       ") + quoted("\xB3") + repeated<19>(' ') + quoted("\xB3");
inline constexpr auto BOX_FIRMWARE = quoted("\xB3") + quoted(" BEFORE FIRMWARE ") + quoted("\xB3") + quoted(" AFTER FIRMWARE    ") + quoted("\xB3");
inline constexpr auto BOX_REVISION = quoted("\xB3") + quoted(" Rev.            ") + quoted("\xB3") + quoted(" Rev.              ") + quoted("\xB3");
inline constexpr auto BOX_BOTTOM = quoted("\xD4") + repeated<17>('\xCD') + quoted("\xCF") + repeated<19>('\xCD') + quoted("\xBE");
// clang-format on

// clang-format off
inline constexpr auto MESSAGE_TOP = quoted("\xC9") + repeated<35>('\xCD') + quoted(" Message ") + repeated<34>('\xCD') + quoted("\xBB");
inline constexpr auto MESSAGE_MIDDLE = quoted("\xBA") + repeated<78>(' ') + quoted("\xBA");
inline constexpr auto MESSAGE_BOTTOM = quoted("\xC8") + repeated<78>('\xCD') + quoted("\xBC");
inline constexpr auto POWER_WARNING = quoted("Please, Do Not Turn Off The Power During The Program is Executing !");
inline constexpr auto REBOOT_NOTICE = quoted("                    >>> Please REBOOT your PC ! <<<                ");
// clang-format on

static_assert(TITLE.size() == 81);
static_assert(NOTICE.size() == 80);
static_assert(TITLE_RULE.size() == 80);
static_assert(SLOGAN.size() == 48);
static_assert(BOX_TOP.size() == 39 && BOX_FILE_NAME.size() == 39 && BOX_PORT.size() == 39);
static_assert(BOX_DIVIDER.size() == 39 && BOX_VENDOR.size() == 39 && BOX_MODEL.size() == 39);
static_assert(BOX_FIRMWARE.size() == 39 && BOX_REVISION.size() == 39 && BOX_BOTTOM.size() == 39);
static_assert(MESSAGE_TOP.size() == 80 && MESSAGE_MIDDLE.size() == 80 &&
              MESSAGE_BOTTOM.size() == 80);
static_assert(POWER_WARNING.size() == 67 && REBOOT_NOTICE.size() == 67);

// clang-format off
// The wait picture spells WAIT; the fail picture NG.
inline constexpr auto WAIT_TOP = quoted("\xDB   \xDB  \xDC\xDF\xDC  \xDF\xDB\xDF \xDF\xDF\xDB\xDF\xDF");
inline constexpr auto WAIT_MIDDLE = quoted("\xDB \xDC \xDB \xDB   \xDB  \xDB    \xDB  ");
inline constexpr auto WAIT_BOTTOM = quoted("\xDB\xDF \xDF\xDB \xDB\xDF\xDF\xDF\xDB \xDC\xDB\xDC   \xDB  ");
inline constexpr auto WAIT_TEXT = quoted("...Now, Downloading...");
inline constexpr auto FAIL_CLEAR_LOGO = repeated<20>(' ');
inline constexpr auto FAIL_TOP = quoted("   \xDB\xDB\xDC  \xDB\xDB \xDB\xDB\xDF\xDF\xDF\xDF\xDF   ");
inline constexpr auto FAIL_MIDDLE = quoted("   \xDB\xDB \xDB \xDB\xDB \xDB\xDB  \xDC\xDC\xDC  ");
inline constexpr auto FAIL_BOTTOM = quoted("   \xDB\xDB  \xDF\xDB\xDB \xDB\xDB\xDC\xDC\xDC\xDB\xDB  ");
inline constexpr auto FAIL_TEXT = quoted("....Fail to Update....");
inline constexpr auto FAIL_CLEAR_DESK = repeated<18>(' ');
// clang-format on

static_assert(WAIT_TOP.size() == 21 && WAIT_MIDDLE.size() == 21 && WAIT_BOTTOM.size() == 21);
static_assert(WAIT_TEXT.size() == 22 && FAIL_TEXT.size() == 22);
static_assert(FAIL_TOP.size() == 21 && FAIL_MIDDLE.size() == 20 && FAIL_BOTTOM.size() == 20);
}  // namespace main_screen_text

// Drawn in this order after the screen is cleared.
inline constexpr std::array<ScreenLine, 18> MAIN_SCREEN_LINES{{
    {1, 1, TextStyle::Title, main_screen_text::TITLE.view()},
    {2, 1, TextStyle::Title, main_screen_text::NOTICE.view()},
    {3, 1, TextStyle::Title, main_screen_text::TITLE_RULE.view()},
    {5, 18, TextStyle::Info, main_screen_text::SLOGAN.view()},
    {7, 6, TextStyle::Box, main_screen_text::BOX_TOP.view()},
    {8, 6, TextStyle::Box, main_screen_text::BOX_FILE_NAME.view()},
    {9, 6, TextStyle::Box, main_screen_text::BOX_PORT.view()},
    {10, 6, TextStyle::Box, main_screen_text::BOX_DIVIDER.view()},
    {11, 6, TextStyle::Box, main_screen_text::BOX_VENDOR.view()},
    {12, 6, TextStyle::Box, main_screen_text::BOX_MODEL.view()},
    {13, 6, TextStyle::Box, main_screen_text::BOX_DIVIDER.view()},
    {14, 6, TextStyle::Box, main_screen_text::BOX_FIRMWARE.view()},
    {15, 6, TextStyle::Box, main_screen_text::BOX_REVISION.view()},
    {16, 6, TextStyle::Box, main_screen_text::BOX_BOTTOM.view()},
    {21, 1, TextStyle::Message, main_screen_text::MESSAGE_TOP.view()},
    {22, 1, TextStyle::Message, main_screen_text::MESSAGE_MIDDLE.view()},
    {23, 1, TextStyle::Message, main_screen_text::MESSAGE_BOTTOM.view()},
    {22, 7, TextStyle::Message, main_screen_text::POWER_WARNING.view()},
}};

// The banner row that names the job, under the wait and the fail pictures.
inline constexpr std::uint8_t BANNER_JOB_ROW = 13;

inline constexpr std::array<ScreenLine, 4> WAIT_BANNER_LINES{{
    {9, 51, TextStyle::Info, main_screen_text::WAIT_TOP.view()},
    {10, 51, TextStyle::Info, main_screen_text::WAIT_MIDDLE.view()},
    {11, 51, TextStyle::Info, main_screen_text::WAIT_BOTTOM.view()},
    {13, 51, TextStyle::Info, main_screen_text::WAIT_TEXT.view()},
}};

// The blanks of rows 7, 15 and 16 take away progress pieces the run may have drawn.
inline constexpr std::array<ScreenLine, 7> FAIL_BANNER_LINES{{
    {7, 51, TextStyle::Info, main_screen_text::FAIL_CLEAR_LOGO.view()},
    {9, 51, TextStyle::Info, main_screen_text::FAIL_TOP.view()},
    {10, 51, TextStyle::Info, main_screen_text::FAIL_MIDDLE.view()},
    {11, 51, TextStyle::Info, main_screen_text::FAIL_BOTTOM.view()},
    {13, 51, TextStyle::Info, main_screen_text::FAIL_TEXT.view()},
    {15, 51, TextStyle::Info, main_screen_text::FAIL_CLEAR_DESK.view()},
    {16, 51, TextStyle::Info, main_screen_text::FAIL_CLEAR_DESK.view()},
}};

inline constexpr ScreenLine REBOOT_NOTICE_LINE{22, 7, TextStyle::Message,
                                               main_screen_text::REBOOT_NOTICE.view()};

}  // namespace odflash
