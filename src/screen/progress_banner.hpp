#pragma once
// The banner that grows while a bank is written: the higher the percentage, the further it has
// come, from the letter-spaced name on row 7 through the block picture of the "OD" mark (rows 9
// to 11, over the wait picture) and the two-line desk name (rows 15 and 16) to the name line on
// row 13, over "...Now, Downloading...". Each piece is exactly as wide as the place the fail
// banner blanks or covers, so no trace of it outlives a failure.

#include <array>
#include <cstdint>
#include <string_view>

#include "screen/fixed_text.hpp"
#include "screen/screen_places.hpp"

namespace odflash {

struct ProgressBannerLine {
    std::uint16_t above_percent;  // drawn while the percentage exceeds this
    std::uint8_t row;             // at BANNER_COLUMN, in the info style
    std::string_view text;
};

namespace progress_banner_text {
inline constexpr auto LOGO_WORD = quoted("   O D F L A S H    ");
inline constexpr auto MARK_TOP =
    quoted("  \xDC\xDF\xDF\xDF\xDF\xDF\xDC   \xDB\xDF\xDF\xDF\xDF\xDF\xDC  ");
inline constexpr auto MARK_MIDDLE = quoted("  \xDB     \xDB   \xDB     \xDB");
inline constexpr auto MARK_BOTTOM =
    quoted("  \xDF\xDC\xDC\xDC\xDC\xDC\xDF   \xDB\xDC\xDC\xDC\xDC\xDC\xDF");
inline constexpr auto NAME_LINE = quoted("   odflash  firmware  ");
inline constexpr auto DESK_FIRST = quoted("  Optical  Drive  ");
inline constexpr auto DESK_SECOND = quoted("  Firmware  Desk  ");

static_assert(LOGO_WORD.size() == 20);
static_assert(MARK_TOP.size() == 21);
static_assert(MARK_MIDDLE.size() == 19);
static_assert(MARK_BOTTOM.size() == 19);
static_assert(NAME_LINE.size() == 22);
static_assert(DESK_FIRST.size() == 18);
static_assert(DESK_SECOND.size() == 18);
}  // namespace progress_banner_text

// Tried in this order; the first whose threshold the percentage exceeds is drawn.
inline constexpr std::array<ProgressBannerLine, 7> PROGRESS_BANNER_LINES{{
    {90, 13, progress_banner_text::NAME_LINE.view()},
    {80, 16, progress_banner_text::DESK_SECOND.view()},
    {60, 15, progress_banner_text::DESK_FIRST.view()},
    {40, 11, progress_banner_text::MARK_BOTTOM.view()},
    {30, 10, progress_banner_text::MARK_MIDDLE.view()},
    {20, 9, progress_banner_text::MARK_TOP.view()},
    {10, 7, progress_banner_text::LOGO_WORD.view()},
}};

// The line to draw after a block at this percentage, or nullptr at 10 or less.
constexpr const ProgressBannerLine* progress_banner_line(std::uint16_t percentage) {
    for (const ProgressBannerLine& line : PROGRESS_BANNER_LINES) {
        if (percentage > line.above_percent) {
            return &line;
        }
    }
    return nullptr;
}

static_assert(progress_banner_line(10) == nullptr);
static_assert(progress_banner_line(11)->row == 7);
static_assert(progress_banner_line(100)->row == 13);

}  // namespace odflash
