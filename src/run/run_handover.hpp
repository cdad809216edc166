#pragma once
// What a program's main hands its run, and what it takes back once the process ends. Neither is
// the PC's to know: the policy is the program's, chosen by its main for the PC it runs on, and
// the exit report is the run's account of itself, which the main's back end gives after the
// final screen.

#include <optional>
#include <string>

#include "run/exit_report.hpp"

namespace odflash {

struct RunPolicy {
    // Whether images that odflash-sample-image made may be written: only into the simulated
    // drive they are made for.
    bool takes_sample_images = false;
    // Whether the update asks the operator before its first erase (unless --yes answered in
    // advance).
    bool asks_before_writing = true;
};

// A real PC: a sample image is refused before anything is erased, and the operator is asked.
inline constexpr RunPolicy REAL_PC_POLICY{};
// A rehearsal in the simulated PC: the sample images made for its drive are written, and the
// update asks only when the rehearsal says so, so that every other simulated run goes as it
// always went.
inline constexpr RunPolicy REHEARSAL_POLICY{.takes_sample_images = true,
                                            .asks_before_writing = false};

struct RunHandover {
    explicit RunHandover(RunPolicy policy_in = REAL_PC_POLICY) : policy(policy_in) {}

    RunPolicy policy;
    // Left by the run just before the process ends; none when it left none.
    std::optional<ExitReport> exit_report;

    // The line for standard error after the final screen, if the run left one.
    std::optional<std::string> exit_line() const {
        if (!exit_report) return std::nullopt;
        return exit_report->line;
    }
};

}  // namespace odflash
