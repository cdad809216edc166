#pragma once
// Where the tool starts: the whole screen first, then the command line. A command line that does
// not fit ends with the usage text and exit status 1; one that fits shows the image file name
// and hands over to the update run, which ends the process itself.

#include <string_view>

#include "app/command_line.hpp"
#include "app/run_outcome_reporter.hpp"
#include "app/update_runner.hpp"
#include "platform/machine.hpp"
#include "platform/resource_slots.hpp"
#include "screen/screen.hpp"

namespace odflash {

inline constexpr std::string_view VERSION_TEXT = "Ver 1.04";

class Entry {
  public:
    Entry(Machine& machine, Screen& screen, CommandLine& command_line, ResourceSlots& slots,
          UpdateRunner& update_runner);
    // The same, telling `outcome` what the command line asked for.
    Entry(Machine& machine, Screen& screen, CommandLine& command_line, ResourceSlots& slots,
          UpdateRunner& update_runner, RunOutcomeReporter& outcome);

    // argc counts the tool's own name, as main's does.
    [[noreturn]] void run(int argc, const char* const* argv);

    // The usage text on a cleared screen.
    void show_usage();
    // Empties the image file slot and the four bank buffer slots, so that the fatal error
    // report gives back only what the update run and the image reader take.
    void clear_resources();

  private:
    Machine& machine_;
    Screen& screen_;
    CommandLine& command_line_;
    ResourceSlots& slots_;
    UpdateRunner& update_runner_;
    RunOutcomeReporter* outcome_ = nullptr;
};

}  // namespace odflash
