#pragma once
// The subsystems every program on the drive is built from, wired once: the screen of the
// update's frame (with the program's own banner texts), the fatal error report and the resource
// slots it gives back, the task file, discovery with the update's drive fields on the screen,
// the flash bus, the PCI timing calls and identification. The update and each program that
// reads the drive back add their own work on top.

#include "app/discovery_screen.hpp"
#include "app/fatal_error_report.hpp"
#include "app/run_logger.hpp"
#include "app/run_record.hpp"
#include "atapi/drive_discovery.hpp"
#include "atapi/task_file.hpp"
#include "flash/chip_identification.hpp"
#include "flash/flash_bus.hpp"
#include "pciide/drive_timing.hpp"
#include "platform/machine.hpp"
#include "run/resource_slots.hpp"
#include "run/run_handover.hpp"
#include "screen/screen.hpp"

namespace odflash {

// Whether the fatal error report hands the run's outcome to the run record, which leaves the
// update's exit report (the state of the drive and its flash) for the program's main.
enum class RunOutcomeRecording : std::uint8_t { Kept, NotKept };

struct DriveSubsystems {
    // The policy comes from the handover, and the exit report goes back there.
    DriveSubsystems(Machine& machine, RunHandover& handover, const BannerTexts& banner_texts,
                    RunOutcomeRecording recording = RunOutcomeRecording::NotKept,
                    const RecordedProgram& program = UPDATE_PROGRAM);
    DriveSubsystems(const DriveSubsystems&) = delete;
    DriveSubsystems& operator=(const DriveSubsystems&) = delete;

    // In the order they are built; each refers only to those above it.
    Machine& machine;
    RunHandover& handover;
    ResourceSlots slots;
    Screen screen;
    TaskFile task_file;
    DiscoveryScreen discovery_screen;
    FlashBus flash_bus;
    DriveTiming drive_timing;
    ChipIdentification chip_identification;
    // Discovery's reports pass through it on their way to the screen.
    RunRecord run_record;
    // The run's lines in ODFLASH.LOG; told where the drive was found, and that the process ends.
    RunLogger run_logger;
    FatalErrorReport fatal_error_report;
    DriveDiscovery drive_discovery;
};

}  // namespace odflash
