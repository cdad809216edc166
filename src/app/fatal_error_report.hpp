#pragma once
// Every failure that ends a run comes here: the error line and its message in the message box,
// the fail banner over the progress, the image file closed and the image blocks released, and
// an exit status of 255 minus the code. The drive is not touched: a drive in download mode
// stays there, and the flash keeps whatever was erased or written so far.

#include <array>
#include <string>
#include <string_view>

#include "app/run_outcome_reporter.hpp"
#include "platform/machine.hpp"
#include "run/fatal_error.hpp"
#include "run/resource_slots.hpp"
#include "screen/fixed_text.hpp"
#include "screen/screen.hpp"

namespace odflash {

// One message per ErrorCode, in code order; codes nothing raises keep their places, because the
// exit status comes from the index.
inline constexpr std::array<std::string_view, ERROR_CODE_COUNT> ERROR_MESSAGES{{
    "fail to initial IDE port, please reboot PC!",
    "fail to initial IDE port, check the IDE port!",
    "fail to open output file!",
    "fail to open input file!",
    "fail to write output file!",
    "fail to read input file!",
    "input file format mismatched!",
    "fail to read flash!",
    "fail to write flash!",
    "fail to erase flash!",
    "verify flash failed!",
    "fail to allocate memory!",
    "fail to identify the flash type!",
    "flash size is smaller than the selected address!",
    "unsuitable model",
}};

// Covers the power warning; the message follows the colon after one blank.
inline constexpr auto ERROR_LINE = quoted("   >>> ERROR :") + repeated<53>(' ');
static_assert(ERROR_LINE.size() == 67);

// The message box's error line runs from column 7 to 73: every message fits from column 22.
static_assert([] {
    for (const std::string_view message : ERROR_MESSAGES) {
        if (22 + message.size() - 1 > 73) {
            return false;
        }
    }
    return true;
}());

// The message of a code; empty for a value outside the table.
std::string_view error_message(ErrorCode code);

class FatalErrorReport : public FatalErrorReporter {
  public:
    FatalErrorReport(Machine& machine, Screen& screen, ResourceSlots& slots);
    // The same, and the run's outcome told to `outcome`, where there is one, just before the
    // process ends.
    FatalErrorReport(Machine& machine, Screen& screen, ResourceSlots& slots,
                     RunOutcomeReporter* outcome);

    [[noreturn]] void fatal_error(ErrorCode code) override;

    // More about the failure, printed after the message in the same line of the message box,
    // one blank between, as far as the box's right frame. Empty (the update's case): nothing.
    void set_detail(std::string detail) { detail_ = std::move(detail); }

  private:
    void print_detail(std::string_view message);

    Machine& machine_;
    Screen& screen_;
    ResourceSlots& slots_;
    std::string detail_;
    RunOutcomeReporter* outcome_ = nullptr;
};

}  // namespace odflash
