#pragma once
// The whole tool on one machine: every subsystem built once and wired to the ones it builds on,
// then started with the command line. One object per run and no state outside it, so a test
// process can run the tool as often as it likes.

#include <cstdint>

#include "app/command_line.hpp"
#include "app/discovery_screen.hpp"
#include "app/drive_subsystems.hpp"
#include "app/entry.hpp"
#include "app/fatal_error_report.hpp"
#include "app/run_record.hpp"
#include "app/update_run.hpp"
#include "atapi/drive_discovery.hpp"
#include "atapi/task_file.hpp"
#include "flash/chip_identification.hpp"
#include "flash/flash_bus.hpp"
#include "flash/flash_writer.hpp"
#include "image/hex_reader.hpp"
#include "pciide/drive_timing.hpp"
#include "platform/machine.hpp"
#include "run/resource_slots.hpp"
#include "run/run_handover.hpp"
#include "screen/screen.hpp"

namespace odflash {

class Program : public DriveSubsystems {
  public:
    // The handover gives the run its policy and takes back its exit report.
    Program(Machine& machine, RunHandover& handover);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // argc counts the tool's own name, as main's does. Ends the process: 0 after an update, 1
    // after the usage text, 255 minus the error code after a failure.
    [[noreturn]] void run(int argc, char** argv);

    // Built after the drive's subsystems, in this order; each refers only to those above it.
    FlashWriter flash_writer;
    HexReader hex_reader;
    UpdateRun update_run;
    CommandLine command_line;
    Entry entry;
};

}  // namespace odflash
