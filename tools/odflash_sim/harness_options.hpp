#pragma once
// The command line of odflash-sim: `odflash-sim [options] -- NAME [position]`. Everything before
// "--" sets up the simulated PC; everything after it is the tool's own command line. A bad option
// is reported before the tool starts (exit status 2).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "option_table/option_table.hpp"
#include "platform/sim/pci_bus.hpp"

namespace odflash::sim {

inline constexpr int HARNESS_USAGE_STATUS = 2;

// The programs the simulated PC can run in place of the update (--program).
inline constexpr std::string_view UPDATE_PROGRAM_NAME = "odflash";
inline constexpr std::array<std::string_view, 4> SIMULATED_PROGRAMS{
    UPDATE_PROGRAM_NAME, "odflash-probe", "odflash-backup", "odflash-verify"};

enum class TimingProfile : std::uint8_t {
    Typical,  // busy times as the data sheets give them typically
    Maximum,  // the data sheets' worst case
};

// One --fault NAME[=VALUE], checked against the fault tables when it is parsed.
struct FaultSetting {
    std::string name;
    std::optional<std::uint64_t> value;
};

// Where --power-cut switches the PC off: while the drive's flash part runs its N-th erase or
// its N-th program (N from 1, each one operation of the part), or while the update reads back
// what it wrote after the last bank, once the screen shows N% of it (0 to 99).
enum class PowerCutPhase : std::uint8_t { Erase, Program, Verify };
struct PowerCutPlace {
    PowerCutPhase phase = PowerCutPhase::Erase;
    std::uint32_t count = 1;
};

struct HarnessOptions {
    // Presentation.
    std::string screen_path;      // --screen: final screen as 25 lines of UTF-8 text
    std::string screen_bin_path;  // --screen-bin: final screen as the 4000-byte cell dump
    std::string screenshot_path;  // --screenshot: final screen as a 720x400 PNG
    bool quiet = false;           // --quiet: no painting on the terminal

    // The PC. Positions: 1 primary master, 2 primary slave, 3 secondary master,
    // 4 secondary slave, 0 none.
    int drive_at = 3;
    std::string chip = "SST39SF010";
    std::string flash_path;  // --flash: the drive's flash content, kept across runs
    int cdrom_at = 0;
    std::string cdrom_product;  // empty: the CD drive's own product text
    int disk_at = 1;
    int busy_at = 0;
    PciPreset controller = PciPreset::Sis5513;
    std::vector<FaultSetting> faults;
    std::size_t memory_blocks = 16;
    // --power-cut PHASE[:N]: the PC switched off during the N-th erase, program or bank verify.
    std::optional<PowerCutPlace> power_cut;
    bool refuse_samples = false;  // --refuse-samples: as the real tool, no generated samples
    std::string keys;             // with \r, \n, \t, \e, \\ and \xHH decoded
    // --confirm: the update asks before its first erase, as the real odflash does, and the keys
    // are typed at the question; --type-ahead: keys typed just before it, which it drops.
    bool confirm = false;
    std::string type_ahead;
    std::uint32_t port_cost_us = 1;
    TimingProfile timing = TimingProfile::Typical;
    std::uint64_t seed = 1;  // --seed: the chip's seeded randomness (random faults, power cuts)
    std::optional<double> realtime_factor;  // --realtime[=FACTOR]

    // Records.
    std::string trace_path;
    bool trace_register_names = false;  // --trace-names
    bool stats = false;

    // The program run on the PC (--program), and after "--" its command line.
    std::string program = std::string(UPDATE_PROGRAM_NAME);
    std::vector<std::string> tool_arguments;
};

// What the command line asks for: run the tool, print a listing (--help, --version, the lists),
// or refuse with exit status 2.
using HarnessCommand = tools::ParsedCommand<HarnessOptions>;

// Parses argv[1..argc-1]. Checks everything that can be checked without touching a file: option
// names and values, the chip, the controller, fault names and values, and that no two devices
// share a position.
HarnessCommand parse_harness_command(int argc, const char* const* argv);

std::string harness_usage_text();
std::string chip_list_text();
std::string fault_list_text();
std::string controller_list_text();

}  // namespace odflash::sim
