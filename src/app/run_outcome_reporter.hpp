#pragma once
// Told how the run goes at the entry and how it ends, just before the process ends, so that the
// program can leave its exit report (run/exit_report.hpp) for its main. The update's run
// record implements it; the entry and the fatal error report hold it.

#include <optional>
#include <string>

#include "run/fatal_error.hpp"

namespace odflash {

class RunOutcomeReporter {
  public:
    virtual ~RunOutcomeReporter() = default;

    // The command line was judged: the first argument as typed and the image name built of it.
    virtual void command_line_read(std::string typed_name, std::string image_name) = 0;
    virtual void usage_shown() = 0;
    // The last call before the process ends: a fatal error's code, or none for the completed
    // update and the usage text.
    virtual void run_ending(std::optional<ErrorCode> code) = 0;

  protected:
    RunOutcomeReporter() = default;
    RunOutcomeReporter(const RunOutcomeReporter&) = default;
    RunOutcomeReporter& operator=(const RunOutcomeReporter&) = default;
};

}  // namespace odflash
