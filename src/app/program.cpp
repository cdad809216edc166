#include "app/program.hpp"

namespace odflash {

Program::Program(Machine& machine_in)
    : machine(machine_in),
      screen(machine),
      task_file(machine),
      discovery_screen(screen),
      flash_bus(task_file),
      drive_timing(machine),
      chip_identification(flash_bus, task_file, drive_timing),
      run_record(machine, task_file, chip_identification, discovery_screen),
      fatal_error_report(machine, screen, slots, run_record),
      drive_discovery(task_file, run_record, fatal_error_report),
      flash_writer(machine, flash_bus, chip_identification),
      hex_reader(machine, slots, fatal_error_report),
      update_run(machine, screen, task_file, drive_discovery, chip_identification, drive_timing,
                 flash_writer, hex_reader, slots, fatal_error_report, run_record),
      command_line(screen, task_file, update_run.bank_base),
      entry(machine, screen, command_line, slots, update_run, run_record) {}

void Program::run(int argc, char** argv) {
    entry.run(argc, argv);
}

}  // namespace odflash
