#include "app/drive_subsystems.hpp"

namespace odflash {

DriveSubsystems::DriveSubsystems(Machine& machine_in, RunHandover& handover_in,
                                 const BannerTexts& banner_texts, RunOutcomeRecording recording,
                                 const RecordedProgram& program)
    : machine(machine_in),
      handover(handover_in),
      screen(machine, banner_texts),
      task_file(machine),
      discovery_screen(screen),
      flash_bus(task_file),
      drive_timing(machine),
      chip_identification(flash_bus, task_file, drive_timing),
      run_record(machine, handover.exit_report, task_file, flash_bus, chip_identification,
                 discovery_screen, program),
      run_logger(machine, handover.exit_report, screen, task_file, chip_identification, run_record),
      fatal_error_report(machine, screen, slots,
                         recording == RunOutcomeRecording::Kept ? &run_record : nullptr),
      drive_discovery(task_file, run_record, fatal_error_report) {}

}  // namespace odflash
