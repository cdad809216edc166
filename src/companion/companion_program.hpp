#pragma once
// One program that reads the drive back, on one machine: the update's subsystems, the program's
// job, and the update's entry (its screen, command line and usage text) handing over to the job.

#include <memory>
#include <optional>
#include <string_view>

#include "app/command_line.hpp"
#include "app/entry.hpp"
#include "companion/backup_run.hpp"
#include "companion/companion_kind.hpp"
#include "companion/companion_parts.hpp"
#include "companion/probe_run.hpp"
#include "companion/verify_run.hpp"

namespace odflash {

// The program of that name ("odflash-probe", "odflash-backup", "odflash-verify"), if any.
std::optional<CompanionKind> companion_named(std::string_view program_name);

class CompanionProgram {
  public:
    // The handover takes back the program's exit report.
    CompanionProgram(Machine& machine, RunHandover& handover, CompanionKind kind);
    CompanionProgram(const CompanionProgram&) = delete;
    CompanionProgram& operator=(const CompanionProgram&) = delete;

    // argc counts the program's own name, as main's does. Ends the process: 0 when done, 1 after
    // the usage text, 255 minus the error code after a failure.
    [[noreturn]] void run(int argc, char** argv);

    CompanionParts parts;
    CommandLine command_line;
    std::unique_ptr<DriveJob> job;
    Entry entry;
};

}  // namespace odflash
