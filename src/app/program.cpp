#include "app/program.hpp"

namespace odflash {

Program::Program(Machine& machine_in)
    : machine(machine_in),
      screen(machine),
      fatal_error_report(machine, screen, slots),
      task_file(machine),
      discovery_screen(screen),
      drive_discovery(task_file, discovery_screen, fatal_error_report),
      flash_bus(task_file),
      drive_timing(machine),
      chip_identification(flash_bus, task_file, drive_timing),
      flash_writer(machine, task_file, flash_bus, chip_identification),
      hex_reader(machine, slots, fatal_error_report),
      update_run(machine, screen, task_file, drive_discovery, chip_identification, drive_timing,
                 flash_writer, hex_reader, slots, fatal_error_report),
      command_line(screen, task_file, update_run.bank_base),
      entry(machine, screen, command_line, slots, update_run) {}

void Program::run(int argc, char** argv) {
    entry.run(argc, argv);
}

}  // namespace odflash
