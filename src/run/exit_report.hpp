#pragma once
// The run's account of itself at its exit, which the program's main hands to its back end: one
// line for standard error, given after the final screen, saying what happened, in what state the
// drive and its flash are and what to do next; and the two states on their own, for a
// machine-readable report.

#include <cstdint>
#include <string>
#include <string_view>

namespace odflash {

// The exit status of a command line that does not fit: the usage text is shown and nothing on
// the bus or the disk is touched.
inline constexpr int USAGE_EXIT_STATUS = 1;

// The drive's flash as a run leaves it, compared with how the run found it.
enum class FlashOutcome : std::uint8_t {
    Untouched,      // no erase or program command reached the chip
    PartlyWritten,  // an erase or a program was started and the image is not all in place
    Written,        // the whole image written and verified
};

// "untouched", "partly_written", "written": the words of the machine-readable report.
constexpr std::string_view flash_outcome_name(FlashOutcome outcome) {
    switch (outcome) {
        case FlashOutcome::Untouched:
            return "untouched";
        case FlashOutcome::PartlyWritten:
            return "partly_written";
        case FlashOutcome::Written:
            return "written";
    }
    return "untouched";
}

struct ExitReport {
    std::string line;
    FlashOutcome flash = FlashOutcome::Untouched;
    bool download_mode = false;
};

}  // namespace odflash
