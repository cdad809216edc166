#pragma once
// Where the run's values go on the fixed screen, as (column, row) counted from 1.

#include <cstdint>

namespace odflash {

struct ScreenPlace {
    std::uint8_t column;
    std::uint8_t row;
};

inline constexpr ScreenPlace IMAGE_NAME_PLACE{26, 8};        // title style, the name in full
inline constexpr ScreenPlace POSITION_LABEL_PLACE{26, 9};    // title style, 13 to 16 characters
inline constexpr ScreenPlace VENDOR_PLACE{26, 11};           // title style, 8 characters
inline constexpr ScreenPlace MODEL_PLACE{26, 12};            // title style, 16 characters
inline constexpr ScreenPlace REVISION_BEFORE_PLACE{13, 15};  // title style, 4 characters
inline constexpr ScreenPlace REVISION_AFTER_PLACE{31, 15};   // title style, 4 characters
inline constexpr ScreenPlace PROGRESS_AREA_PLACE{15, 18};    // info style, rows 18 and 19, 51 wide
inline constexpr ScreenPlace CHECKSUM_HEADING_PLACE{27, 18};
inline constexpr ScreenPlace CHECKSUM_LINE_PLACE{32, 19};
inline constexpr ScreenPlace ERROR_LINE_PLACE{7, 22};   // message style, 67 characters
inline constexpr ScreenPlace ERROR_TEXT_PLACE{22, 22};  // printed, in the error line's colours
inline constexpr ScreenPlace USAGE_PROMPT_PLACE{1,
                                                13};  // where the shell's prompt follows the usage
inline constexpr ScreenPlace FAILURE_PROMPT_PLACE{1, 23};  // bottom row of the message box
inline constexpr ScreenPlace SUCCESS_PROMPT_PLACE{1, 24};

// The banner area right of the information box: columns 51 to 72 of rows 7 to 16.
inline constexpr std::uint8_t BANNER_COLUMN = 51;

}  // namespace odflash
