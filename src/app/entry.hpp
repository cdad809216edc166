#pragma once
// Where the tool starts: the whole screen first, then the command line. A command line that does
// not fit ends with the usage text and exit status 1; one that fits shows the image file name
// and hands over to the program's job (the update run, or a companion's), which ends the process
// itself.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/command_line.hpp"
#include "app/drive_job.hpp"
#include "app/run_outcome_reporter.hpp"
#include "atapi/task_file.hpp"
#include "platform/machine.hpp"
#include "run/resource_slots.hpp"
#include "screen/screen.hpp"

namespace odflash {

inline constexpr std::string_view VERSION_TEXT = "Ver 1.04";

// The usage text, eight lines printed one after another on the cleared screen; the first takes
// VERSION_TEXT for its "%s".
using UsageLines = std::array<std::string_view, 8>;

// Each line feed ends a row, so on the cleared screen row 1 stays empty, the header stands on
// row 2, the usage line on row 4 and the six lines of the position option on rows 6 to 11.
inline constexpr UsageLines UPDATE_USAGE_LINES{{
    "\nE-IDE/ATAPI KV DVD-ROM Drive FLASH Program, %s\n",
    "\nUsage: odflash <FILENAME> [IDE port]\n\n",
    " <FILENAME> : WITH NO EXTENSION\n",
    "  IDE port: Option, Forced Download\n",
    "            1 - 1st IDE, master\n",
    "            2 - 1st IDE, slave\n",
    "            3 - 2nd IDE, master\n",
    "            4 - 2nd IDE, slave\n",
}};

class Entry {
  public:
    Entry(Machine& machine, Screen& screen, TaskFile& task_file, CommandLine& command_line,
          ResourceSlots& slots, DriveJob& job, const UsageLines& usage_lines = UPDATE_USAGE_LINES,
          RunOutcomeReporter* outcome = nullptr);

    // argc counts the tool's own name, as main's does.
    [[noreturn]] void run(int argc, const char* const* argv);

    // The usage text on a cleared screen.
    void show_usage();
    // Empties the image file slot and the two bank buffer slots, so that the fatal error
    // report gives back only what the update run and the image reader take.
    void clear_resources();

    // The image file the command line named, once it was read; empty before and for the probe.
    const std::string& image_name() const { return image_name_; }

  private:
    // The position read from the command line goes to the task file; one of 1 to 4 is forced
    // and its label stands in the DRIVE on PORT field.
    void take_position(std::uint8_t number);

    Machine& machine_;
    Screen& screen_;
    TaskFile& task_file_;
    CommandLine& command_line_;
    ResourceSlots& slots_;
    DriveJob& job_;
    const UsageLines& usage_lines_;
    RunOutcomeReporter* outcome_;
    std::string image_name_;
};

}  // namespace odflash
