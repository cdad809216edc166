#pragma once
// One run of odflash-sim: the PC built from the options, the drive's flash loaded from its file,
// the tool started on the simulated machine, then, whatever way the tool ended, the flash
// written back, the final screen shown and saved, and the run's figures reported.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "odflash_sim/harness_options.hpp"
#include "odflash_sim/harness_pc.hpp"
#include "platform/machine.hpp"
#include "platform/sim/sim_machine.hpp"
#include "run/run_handover.hpp"

namespace odflash::sim {

// Whether --screenshot can draw its PNG: the build found libansilove. Without it the option is
// refused before the run, as a bad option.
#ifdef ODFLASH_SIM_WITH_SCREENSHOTS
inline constexpr bool SCREENSHOTS_AVAILABLE = true;
#else
inline constexpr bool SCREENSHOTS_AVAILABLE = false;
#endif

// The tool, started as DOS would start it: argv[0] is the program, then NAME [position]. It
// ends by calling exit_process on the machine it is given. The handover brings the rehearsal's
// policy and takes back the tool's exit report.
using ToolEntry =
    std::function<void(Machine& machine, RunHandover& handover, int argc, char** argv)>;

// A fault of the harness or of the simulated PC itself after the tool started (the tool
// returned instead of exiting, an internal exception, the flash could not be written back).
inline constexpr int HARNESS_FAILURE_STATUS = 70;
// The run was stopped from outside (Ctrl-C): the simulated PC is switched off where it stands.
inline constexpr int HARNESS_INTERRUPTED_STATUS = 130;

struct HarnessIo {
    std::FILE* out = stdout;  // listings
    std::FILE* err = stderr;  // messages and --stats
    int terminal_fd = 1;      // where the screen is painted unless --quiet
    // Set (by a signal handler) to switch the PC off mid-run: the flash is kept as the power
    // cut leaves it, an operation still running in the chip cut short. Looked at every few
    // hundred port accesses, at every pause and every console change.
    const volatile std::sig_atomic_t* power_off = nullptr;
    // The keyboard of the terminal the run is watched on; -1 for none. When it is a terminal it
    // is put in raw mode for the run, as the real tool puts it: what is typed is read and thrown
    // away, but Ctrl+C, which switches the simulated PC off as power_off does. The terminal is
    // put back afterwards, the keys nobody read dropped.
    int keyboard_fd = -1;
    // Set by the harness while it holds the drive's flash file, for a signal handler that must
    // not end the process before a power cut is kept and reported.
    volatile std::sig_atomic_t* flash_held = nullptr;
};

// The PC the options describe, without the flash content (see load_flash_file).
PcConfig pc_config_from(const HarnessOptions& options);
// What the options allow the tool: the rehearsal's policy, or the real PC's where asked.
RunPolicy run_policy_from(const HarnessOptions& options);

// {"exit_status":N,"virtual_time_us":N,"port_accesses":N,"pauses":N,"pause_total_ms":N}, and
// "flash" and "download_mode" from the tool's exit report when it left one.
std::string stats_json(int exit_status, const SimMachine& machine,
                       const std::optional<ExitReport>& report);

int run_harness(const HarnessOptions& options, const ToolEntry& tool, const HarnessIo& io = {});

// parse_harness_command, then the listing, the error (status 2) or the run.
int harness_main(int argc, const char* const* argv, const ToolEntry& tool,
                 const HarnessIo& io = {});

}  // namespace odflash::sim
