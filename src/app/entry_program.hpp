#pragma once
// The pieces of the program the entry needs, built on one machine and handing over to any update
// runner: the real program passes its update run, tests a stand-in.

#include <cstdint>

#include "app/command_line.hpp"
#include "app/entry.hpp"
#include "app/fatal_error_report.hpp"
#include "app/update_runner.hpp"
#include "atapi/task_file.hpp"
#include "platform/machine.hpp"
#include "platform/resource_slots.hpp"
#include "screen/screen.hpp"

namespace odflash {

class EntryProgram {
  public:
    EntryProgram(Machine& machine, UpdateRunner& update_runner)
        : screen(machine),
          task_file(machine),
          fatal_error_report(machine, screen, slots),
          command_line(screen, task_file, bank_base),
          entry(machine, screen, command_line, slots, update_runner) {}
    EntryProgram(const EntryProgram&) = delete;
    EntryProgram& operator=(const EntryProgram&) = delete;

    [[noreturn]] void run(int argc, const char* const* argv) { entry.run(argc, argv); }

    Screen screen;
    TaskFile task_file;
    ResourceSlots slots;
    std::uint32_t bank_base = 0;
    FatalErrorReport fatal_error_report;
    CommandLine command_line;
    Entry entry;
};

}  // namespace odflash
