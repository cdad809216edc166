#pragma once
// The pieces of the program the entry needs, built on one machine and handing over to any update
// job: the real program passes its update run, tests a stand-in.

#include <cstdint>

#include "app/command_line.hpp"
#include "app/drive_job.hpp"
#include "app/entry.hpp"
#include "app/fatal_error_report.hpp"
#include "atapi/task_file.hpp"
#include "platform/machine.hpp"
#include "platform/resource_slots.hpp"
#include "screen/screen.hpp"

namespace odflash {

class EntryProgram {
  public:
    EntryProgram(Machine& machine, DriveJob& job)
        : screen(machine),
          task_file(machine),
          fatal_error_report(machine, screen, slots),
          command_line(screen, task_file),
          entry(machine, screen, command_line, slots, job) {}
    EntryProgram(const EntryProgram&) = delete;
    EntryProgram& operator=(const EntryProgram&) = delete;

    [[noreturn]] void run(int argc, const char* const* argv) { entry.run(argc, argv); }

    Screen screen;
    TaskFile task_file;
    ResourceSlots slots;
    FatalErrorReport fatal_error_report;
    CommandLine command_line;
    Entry entry;
};

}  // namespace odflash
