#include "app/fatal_error_report.hpp"

#include <cstddef>

#include "platform/text_screen.hpp"
#include "screen/screen_places.hpp"

namespace odflash {

std::string_view error_message(ErrorCode code) {
    const auto index = static_cast<std::size_t>(code);
    return index < ERROR_MESSAGES.size() ? ERROR_MESSAGES[index] : std::string_view();
}

FatalErrorReport::FatalErrorReport(Machine& machine, Screen& screen, ResourceSlots& slots)
    : machine_(machine), screen_(screen), slots_(slots) {}

FatalErrorReport::FatalErrorReport(Machine& machine, Screen& screen, ResourceSlots& slots,
                                   RunOutcomeReporter* outcome)
    : machine_(machine), screen_(screen), slots_(slots), outcome_(outcome) {}

void FatalErrorReport::fatal_error(ErrorCode code) {
    screen_.put_message_text(ERROR_LINE_PLACE.column, ERROR_LINE_PLACE.row, ERROR_LINE.view());
    // Printed text keeps the colours of the cells it covers: the message shows in the error
    // line's white on blue.
    machine_.console_goto(ERROR_TEXT_PLACE.column, ERROR_TEXT_PLACE.row);
    machine_.console_print("%s", error_message(code));
    print_detail(error_message(code));
    screen_.show_fail_banner();
    slots_.release_all();
    machine_.console_goto(FAILURE_PROMPT_PLACE.column, FAILURE_PROMPT_PLACE.row);
    machine_.console_set_cursor_shape(CURSOR_NORMAL);
    if (outcome_ != nullptr) outcome_->run_ending(code);
    // The low eight bits of -(code + 1) are 255 minus the code.
    end_process(machine_, -(static_cast<int>(code) + 1));
}

void FatalErrorReport::print_detail(std::string_view message) {
    // The message box's inside ends at column 79, left of its frame.
    constexpr std::size_t LAST_INSIDE_COLUMN = 79;
    const std::size_t start = ERROR_TEXT_PLACE.column + message.size() + 1;
    if (detail_.empty() || start > LAST_INSIDE_COLUMN) {
        return;
    }
    const std::string_view room =
        std::string_view(detail_).substr(0, LAST_INSIDE_COLUMN + 1 - start);
    machine_.console_print(" %s", room);
}

}  // namespace odflash
