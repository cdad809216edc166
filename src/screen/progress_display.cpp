#include "screen/progress_display.hpp"

#include "screen/progress_banner.hpp"
#include "screen/screen_places.hpp"

namespace odflash {

namespace {

constexpr std::uint8_t PROGRESS_HEADING_ROW = PROGRESS_AREA_PLACE.row;
constexpr std::uint8_t PROGRESS_ROW = PROGRESS_AREA_PLACE.row + 1;
constexpr auto PROGRESS_BLANKS = repeated<51>(' ');

// The percentage: back from column 50 to 47, two digits (three at 100), "%" and blanks.
constexpr std::uint8_t PERCENT_COLUMN = 50;
constexpr std::string_view PERCENT_FORMAT = "\b\b\b%02d%%     ";
// Between banks: 14 backspaces from column 50 to 36, over the job's word and the percentage.
constexpr std::string_view BANK_DONE_FORMAT = "\b\b\b\b\b\b\b\b\b\b\b\b\b\bBank%d OK!       ";
// Columns 50 to 80 of row 19 and 1 to 16 of row 20.
constexpr auto BANK_GAP_BLANKS = repeated<47>(' ');

}  // namespace

ProgressDisplay::ProgressDisplay(Machine& machine, Screen& screen)
    : machine_(machine), screen_(screen) {}

void ProgressDisplay::blank_progress_area() {
    screen_.put_info_text(PROGRESS_AREA_PLACE.column, PROGRESS_HEADING_ROW, PROGRESS_BLANKS.view());
    screen_.put_info_text(PROGRESS_AREA_PLACE.column, PROGRESS_ROW, PROGRESS_BLANKS.view());
}

void ProgressDisplay::start_bank(std::string_view job_line) {
    machine_.console_goto(1, PROGRESS_ROW);
    machine_.console_print(job_line);
}

void ProgressDisplay::show_percentage(std::uint16_t percentage) {
    machine_.console_goto(PERCENT_COLUMN, PROGRESS_ROW);
    machine_.console_print(PERCENT_FORMAT, percentage);
    // One line a block: the first whose threshold the percentage is above.
    if (const ProgressBannerLine* line = progress_banner_line(percentage); line != nullptr) {
        screen_.put_info_text(BANNER_COLUMN, line->row, line->text);
    }
}

void ProgressDisplay::bank_done(std::uint32_t bank_number) {
    machine_.console_goto(PERCENT_COLUMN, PROGRESS_ROW);
    machine_.console_print(BANK_DONE_FORMAT, bank_number);
    machine_.console_goto(PERCENT_COLUMN, PROGRESS_ROW);
    machine_.console_print(BANK_GAP_BLANKS.view());
}

void ProgressDisplay::show_checksum(std::uint16_t checksum) {
    machine_.console_goto(CHECKSUM_HEADING_PLACE.column, CHECKSUM_HEADING_PLACE.row);
    machine_.console_print(CHECKSUM_HEADING);
    machine_.console_goto(CHECKSUM_LINE_PLACE.column, CHECKSUM_LINE_PLACE.row);
    machine_.console_print(CHECKSUM_FORMAT, checksum);
}

}  // namespace odflash
