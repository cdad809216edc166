#include "app/drive_subsystems.hpp"

namespace odflash {

DriveSubsystems::DriveSubsystems(Machine& machine_in, const BannerTexts& banner_texts)
    : machine(machine_in),
      screen(machine, banner_texts),
      fatal_error_report(machine, screen, slots),
      task_file(machine),
      discovery_screen(screen),
      drive_discovery(task_file, discovery_screen, fatal_error_report),
      flash_bus(task_file),
      drive_timing(machine),
      chip_identification(flash_bus, task_file, drive_timing) {}

}  // namespace odflash
