#pragma once
// One run of odflash-sim: the PC built from the options, the drive's flash loaded from its file,
// the tool started on the simulated machine, then, whatever way the tool ended, the flash
// written back, the final screen shown and saved, and the run's figures reported.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "odflash_sim/harness_options.hpp"
#include "odflash_sim/harness_pc.hpp"
#include "platform/machine.hpp"
#include "platform/sim/sim_machine.hpp"

namespace odflash::sim {

// Whether --screenshot can draw its PNG: the build found libansilove. Without it the option is
// refused before the run, as a bad option.
#ifdef ODFLASH_SIM_WITH_SCREENSHOTS
inline constexpr bool SCREENSHOTS_AVAILABLE = true;
#else
inline constexpr bool SCREENSHOTS_AVAILABLE = false;
#endif

// The tool, started as DOS would start it: argv[0] is the program, then NAME [position]. It
// ends by calling exit_process on the machine it is given.
using ToolEntry = std::function<void(Machine& machine, int argc, char** argv)>;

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
};

// The PC the options describe, without the flash content (see load_flash_file).
PcConfig pc_config_from(const HarnessOptions& options);

// The drive's flash file: the bytes as the chip holds them, or a banked image such as a backup
// of a real drive, read by the update's own parser (bank n at n * 10000h) and written back as
// a banked image, so that a backup makes a twin of the drive it was taken from.
enum class FlashFileForm : std::uint8_t { RawBytes, BankedHex };
struct FlashFile {
    std::vector<std::uint8_t> bytes;
    FlashFileForm form = FlashFileForm::RawBytes;
};

// The drive's flash bus reaches 512 KiB: no part is larger.
inline constexpr std::uint32_t MAX_FLASH_BUS_BYTES = 0x80000;

// The flash file's bytes; none when the file does not exist (a new drive). Anything else that
// keeps it from being read, a malformed banked image and a file of more than max_bytes (the
// part's size) included, is an error with its reason in `error`. The file is streamed: memory
// never holds more than the part's bytes, whatever the file's length.
std::optional<FlashFile> load_flash_file(const std::string& path, std::uint32_t max_bytes,
                                         std::string& error);
// Writes through a temporary file and a rename, so a run cut short never leaves half a flash.
bool save_flash_file(const std::string& path, const std::vector<std::uint8_t>& bytes,
                     FlashFileForm form, std::string& error);

// {"exit_status":N,"virtual_time_us":N,"port_accesses":N,"pauses":N,"pause_total_ms":N}
std::string stats_json(int exit_status, const SimMachine& machine);

int run_harness(const HarnessOptions& options, const ToolEntry& tool, const HarnessIo& io = {});

// parse_harness_command, then the listing, the error (status 2) or the run.
int harness_main(int argc, const char* const* argv, const ToolEntry& tool,
                 const HarnessIo& io = {});

}  // namespace odflash::sim
