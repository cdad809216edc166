/*
 * Wires the update's own parts onto the shared drive subsystems, passing update_run to the entry
 * as its job and run_record as its outcome reporter.
 */
#include "app/program.hpp"

namespace odflash {

Program::Program(Machine& machine_in, RunHandover& handover_in)
    : DriveSubsystems(machine_in, handover_in, UPDATE_BANNER_TEXTS, RunOutcomeRecording::Kept),
      flash_writer(machine, flash_bus, chip_identification),
      hex_reader(machine, slots, fatal_error_report),
      update_run(machine, handover.policy, screen, task_file, drive_discovery, chip_identification,
                 drive_timing, flash_writer, hex_reader, slots, fatal_error_report, run_record,
                 run_logger),
      entry(machine, screen, task_file, command_line, slots, update_run, UPDATE_USAGE_LINES,
            &run_record) {}

void Program::run(int argc, char** argv) {
    // The entry gets the list take_update_switches leaves, the logger main's argv. Consent and
    // logger must be set before entry.run, which does not return.
    UpdateArguments arguments = take_update_switches(argc, argv);
    update_run.write_consented = arguments.yes;
    run_logger.start("odflash", argc, argv, entry.image_name());
    entry.run(arguments.argc(), arguments.argv.data());
}

}  // namespace odflash
