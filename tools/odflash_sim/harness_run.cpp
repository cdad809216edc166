#include "odflash_sim/harness_run.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "odflash_sim/harness_files.hpp"
#include "odflash_sim/harness_power_cut.hpp"
#include "platform/ascii_text.hpp"
#include "platform/host_text_file.hpp"
#include "platform/linux/terminal_session.hpp"
#include "platform/present/ansi_terminal_view.hpp"
#include "platform/present/screen_dump.hpp"
#ifdef ODFLASH_SIM_WITH_SCREENSHOTS
#include "platform/present/screen_png.hpp"
#endif

namespace odflash::sim {

namespace {

// Thrown through the tool when the PC is switched off mid-run.
struct PowerCut {};

// A power cut placed with --power-cut: once the flash part has started its N-th erase or
// program, or once the update's read-back of what it wrote shows N%, the next look (every 256
// port accesses, mid-operation for anything longer) switches the PC off.
class PlacedCut {
  public:
    PlacedCut(const PowerCutPlace& place, const FlashChip* chip, const TextScreen& screen)
        : place_(place), chip_(chip), screen_(screen) {}

    // After every change of the screen: the read-back's percentage, once it shows.
    void screen_changed() {
        constexpr int JOB_ROW = 19;  // the row of the job's line and its percentage
        constexpr std::string_view VERIFY = "Verify : ";
        std::string row;
        for (int column = 1; column <= 80; ++column) {
            row.push_back(static_cast<char>(screen_.cell(column, JOB_ROW).glyph));
        }
        const std::size_t at = row.find(VERIFY);
        if (at == std::string::npos) return;
        const std::size_t digits = at + VERIFY.size();
        const std::size_t end = row.find('%', digits);
        if (end == std::string::npos) return;
        const std::optional<std::uint64_t> shown =
            digits_value(std::string_view(row).substr(digits, end - digits), 10);
        armed_ = armed_ || (shown && *shown >= place_.count);
    }

    bool due() const {
        switch (place_.phase) {
            case PowerCutPhase::Erase:
                return chip_ != nullptr && chip_->erases_started() >= place_.count;
            case PowerCutPhase::Program:
                return chip_ != nullptr && chip_->programs_started() >= place_.count;
            case PowerCutPhase::Verify:
                return armed_;
        }
        return false;
    }

  private:
    PowerCutPlace place_;
    const FlashChip* chip_;
    const TextScreen& screen_;
    bool armed_ = false;
};

// What stops a run from outside: the power-off flag a signal sets, Ctrl+C typed on the
// keyboard, or a power cut placed on the command line. Every other key is read and thrown
// away, as the real tool's status waits do.
class RunStop {
  public:
    RunStop(const volatile std::sig_atomic_t* power_off, TerminalSession* keyboard,
            PlacedCut* placed)
        : power_off_(power_off), keyboard_(keyboard), placed_(placed) {}

    bool watching() const {
        return power_off_ != nullptr || keyboard_ != nullptr || placed_ != nullptr;
    }

    void screen_changed() {
        if (placed_ != nullptr) placed_->screen_changed();
        check();
    }

    void check() {
        constexpr int CTRL_C = 0x03;
        while (keyboard_ != nullptr && keyboard_->key_pressed()) {
            ctrl_c_ = keyboard_->read_key() == CTRL_C || ctrl_c_;
        }
        if (ctrl_c_ || (power_off_ != nullptr && *power_off_ != 0)) throw PowerCut{};
        if (placed_ != nullptr && placed_->due()) throw PowerCut{};
    }

  private:
    const volatile std::sig_atomic_t* power_off_;
    TerminalSession* keyboard_;
    PlacedCut* placed_;
    bool ctrl_c_ = false;
};

// Keeps the virtual clock from running ahead of the wall clock (with --realtime) and notices a
// request to switch the PC off.
class RunPacer {
  public:
    // The wall clock starts counting at construction, so the pacer is made just before the tool
    // runs. It keeps a pointer to the stop, so copies of the pacer share one Ctrl+C state with the
    // console listener.
    RunPacer(std::optional<double> factor, AnsiTerminalView* view, const TextScreen& screen,
             RunStop& stop)
        : factor_(factor),
          view_(view),
          screen_(screen),
          stop_(&stop),
          start_(std::chrono::steady_clock::now()) {}

    // Translates virtual time into a wall clock deadline: with factor 2, virtual time 1,000,000 us
    // is due 500 ms after the start; with factor 0.5 it is due after 2 s. Without a factor only
    // the stop check remains.
    void operator()(std::uint64_t now_us) {
        stop_->check();
        if (!factor_) return;
        const auto due = start_ + std::chrono::microseconds(static_cast<std::int64_t>(
                                      static_cast<double>(now_us) / *factor_));
        // Deadlines are measured from start_, not from the previous call, so oversleeping once
        // does not add up; a run that is behind simply goes on without waiting.
        if (std::chrono::steady_clock::now() >= due) return;
        // The view gets the current screen before the sleep, because nothing else is painted
        // during the wait.
        if (view_ != nullptr) view_->flush(screen_);
        std::this_thread::sleep_until(due);
    }

  private:
    std::optional<double> factor_;
    AnsiTerminalView* view_;
    const TextScreen& screen_;
    RunStop* stop_;
    std::chrono::steady_clock::time_point start_;
};

std::optional<std::vector<std::uint8_t>> render_screenshot(
    [[maybe_unused]] const TextScreen& screen) {
#ifdef ODFLASH_SIM_WITH_SCREENSHOTS
    return render_screen_png(screen);
#else
    return std::nullopt;  // refused before the run (SCREENSHOTS_AVAILABLE)
#endif
}

// Marks, for the signal handler, the time the drive's flash file is held: a second stop signal
// then lets the run end as the first one asked, the power cut saved and reported, instead of
// ending the process.
class FlashHeld {
  public:
    explicit FlashHeld(volatile std::sig_atomic_t* flag) : flag_(flag) {}
    ~FlashHeld() { clear(); }
    FlashHeld(const FlashHeld&) = delete;
    FlashHeld& operator=(const FlashHeld&) = delete;
    void mark() {
        if (flag_ != nullptr) *flag_ = 1;
    }
    void clear() {
        if (flag_ != nullptr) *flag_ = 0;
    }

  private:
    volatile std::sig_atomic_t* flag_;
};

void print(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

void note_short_banked_flash(PcConfig& config, FlashFileForm form, const std::string& path,
                             const HarnessIo& io) {
    // A backup holds what the update writes back: of a part larger than that, such as the
    // V29C51002T's 256 KiB of which the update reaches 128 KiB, the rest is not in the file. The
    // twin made of it keeps the rest as the part leaves the factory, erased.
    const std::optional<ChipModel> model = chip_model_for(config.chip);
    if (form != FlashFileForm::BankedHex || !model || !config.flash ||
        config.flash->size() >= model->size_bytes || config.drive_at == NO_POSITION) {
        return;
    }
    const std::size_t held = config.flash->size();
    // Erased flash reads FFh on every part the simulated drive carries.
    constexpr std::uint8_t ERASED_BYTE = 0xFF;
    config.flash->resize(model->size_bytes, ERASED_BYTE);
    print(io.err, "odflash-sim: " + path + " holds " + std::to_string(held / 1024) +
                      " KiB of the " + std::string(model->name) + "'s " +
                      std::to_string(model->size_bytes / 1024) +
                      " KiB: the rest of the part is erased (FFh)\n");
}

}  // namespace

PcConfig pc_config_from(const HarnessOptions& options) {
    PcConfig config;
    config.machine.port_cost_us = options.port_cost_us;
    config.machine.memory_blocks = options.memory_blocks;
    config.machine.controller = options.controller;
    if (options.confirm) {
        config.machine.keyboard_is_terminal = true;
        config.machine.answer_keys = options.keys;
    } else {
        config.machine.keys = options.keys;
    }
    config.machine.type_ahead_keys = options.type_ahead;
    config.machine.trace_path = options.trace_path;
    config.machine.trace_register_names = options.trace_register_names;
    config.machine.host_files = true;
    config.drive_at = options.drive_at;
    config.chip = options.chip;
    config.timing =
        options.timing == TimingProfile::Maximum ? ChipTiming::Maximum : ChipTiming::Typical;
    config.cdrom_at = options.cdrom_at;
    config.cdrom_product = options.cdrom_product;
    config.disk_at = options.disk_at;
    config.busy_at = options.busy_at;
    config.seed = options.seed;
    for (const FaultSetting& fault : options.faults) {
        // Names and values were checked when the options were parsed.
        apply_fault(config.faults, fault.name, fault.value);
    }
    return config;
}

RunPolicy run_policy_from(const HarnessOptions& options) {
    RunPolicy policy = REHEARSAL_POLICY;
    policy.takes_sample_images = !options.refuse_samples;
    policy.asks_before_writing = options.confirm;
    return policy;
}

namespace {

bool names_banked_image(const std::string& path) {
    constexpr std::string_view EXTENSION = ".HEX";
    // The strict comparison asks for something before the extension: "a.hex" counts, a bare ".hex"
    // does not.
    return path.size() > EXTENSION.size() &&
           same_in_any_case(std::string_view(path).substr(path.size() - EXTENSION.size()),
                            EXTENSION);
}

}  // namespace

std::string stats_json(int exit_status, const SimMachine& machine,
                       const std::optional<ExitReport>& report) {
    char line[320];
    // The tool's own account of the flash and the drive at its exit; none when it left none.
    std::string states;
    if (report) {
        states = ",\"flash\":\"" + std::string(flash_outcome_name(report->flash)) +
                 "\",\"download_mode\":" + (report->download_mode ? "true" : "false");
    }
    std::snprintf(line, sizeof line,
                  "{\"exit_status\":%d,\"virtual_time_us\":%llu,\"port_accesses\":%llu,"
                  "\"pauses\":%llu,\"pause_total_ms\":%llu%s}",
                  exit_status, static_cast<unsigned long long>(machine.virtual_time_us()),
                  static_cast<unsigned long long>(machine.stats().port_accesses),
                  static_cast<unsigned long long>(machine.stats().pauses),
                  static_cast<unsigned long long>(machine.stats().pause_total_ms), states.c_str());
    return line;
}

int run_harness(const HarnessOptions& options, const ToolEntry& tool, const HarnessIo& io) {
    auto refuse = [&io](const std::string& message) {
        print(io.err, "odflash-sim: " + message + "\n");
        return HARNESS_USAGE_STATUS;
    };

    // Everything that can go wrong before the tool starts is a bad option.
    if (!options.screenshot_path.empty() && !SCREENSHOTS_AVAILABLE) {
        return refuse(
            "--screenshot: this odflash-sim was built without libansilove, which draws "
            "the PNG");
    }
    std::string error;
    for (const std::string* path :
         {&options.screen_path, &options.screen_bin_path, &options.screenshot_path}) {
        if (!path->empty() && !check_output(*path, error)) return refuse(error);
    }
    PcConfig config = pc_config_from(options);
    // A new drive's flash is kept in the form its file name asks for.
    FlashFileForm flash_form =
        names_banked_image(options.flash_path) ? FlashFileForm::BankedHex : FlashFileForm::RawBytes;
    // Held until the run's end: no other run reads the file meanwhile or keeps its own flash in
    // its place.
    std::unique_ptr<FlashFileHold> flash_hold;
    FlashHeld flash_held(io.flash_held);
    if (!options.flash_path.empty()) {
        flash_hold = FlashFileHold::take(options.flash_path, error);
        if (!flash_hold) return refuse(error);
        flash_held.mark();
        if (const std::optional<FlashFile>& flash = flash_hold->contents()) {
            flash_form = flash->form;
            config.flash = flash->bytes;
            note_short_banked_flash(config, flash_form, options.flash_path, io);
        }
    }
    std::unique_ptr<SimulatedPc> pc;
    try {
        pc = std::make_unique<SimulatedPc>(std::move(config));
    } catch (const std::exception& problem) {
        std::string message = problem.what();
        if (!options.flash_path.empty()) message = options.flash_path + ": " + message;
        return refuse(message);
    }
    SimMachine& machine = pc->machine();
    const std::vector<std::uint8_t> flash_before = pc->flash_contents();

    std::unique_ptr<AnsiTerminalView> view;
    if (!options.quiet) view = std::make_unique<AnsiTerminalView>(io.terminal_fd);
    std::optional<TerminalSession> keyboard;
    if (io.keyboard_fd >= 0 && ::isatty(io.keyboard_fd) != 0) {
        keyboard.emplace(io.keyboard_fd, io.terminal_fd, StopSignals::LeftToCaller);
    }
    std::optional<PlacedCut> placed;
    if (options.power_cut) placed.emplace(*options.power_cut, pc->flash_chip(), machine.screen());
    RunStop stop(io.power_off, keyboard ? &*keyboard : nullptr, placed ? &*placed : nullptr);
    if (view || stop.watching()) {
        machine.set_console_listener([&view, &stop](const TextScreen& screen) {
            stop.screen_changed();
            if (view) view->paint(screen);
        });
    }
    if (options.realtime_factor || stop.watching()) {
        machine.set_pacer(RunPacer(options.realtime_factor, view.get(), machine.screen(), stop));
    }

    std::vector<std::string> arguments{options.program};
    arguments.insert(arguments.end(), options.tool_arguments.begin(), options.tool_arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int status = HARNESS_FAILURE_STATUS;
    std::vector<std::string> problems;
    bool power_cut = false;
    RunHandover handover{run_policy_from(options)};
    try {
        tool(machine, handover, static_cast<int>(arguments.size()), argv.data());
        problems.emplace_back("the tool returned without ending its process");
    } catch (const ProcessExit& exit) {
        status = exit.status;
    } catch (const PowerCut&) {
        power_cut = true;
    } catch (const std::exception& problem) {
        problems.push_back(std::string("the run stopped on an internal error: ") + problem.what());
    }
    machine.set_pacer(nullptr);
    machine.set_console_listener(nullptr);
    if (keyboard) keyboard->restore();

    // The drive keeps what its flash holds now, whatever way the run ended.
    if (power_cut) {
        pc->cut_power();
    } else {
        pc->finish_flash_operations();
    }
    const std::vector<std::uint8_t> flash_after = pc->flash_contents();
    if (flash_hold && pc->flash_chip() != nullptr &&
        !flash_hold->save(flash_after, flash_form, error)) {
        problems.push_back(error);
    }
    // The tool had no word after a cut; the flash itself says what the cut left.
    if (power_cut && pc->flash_chip() != nullptr) {
        handover.exit_report = judge_power_cut(
            flash_before, flash_after, read_update_image(options.program, options.tool_arguments));
    }
    if (view) view->finish(machine.screen());
    auto keep = [&problems, &error](const std::string& path, std::span<const std::uint8_t> bytes) {
        if (!path.empty() && !write_output_file(path, bytes, error)) problems.push_back(error);
    };
    if (!options.screen_path.empty()) {
        const std::string text = render_screen_text(machine.screen());
        keep(options.screen_path,
             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    keep(options.screen_bin_path, dump_screen_cells(machine.screen()));
    if (!options.screenshot_path.empty()) {
        const std::optional<std::vector<std::uint8_t>> png = render_screenshot(machine.screen());
        if (png) {
            keep(options.screenshot_path, *png);
        } else {
            problems.push_back("cannot write " + options.screenshot_path);
        }
    }
    if (power_cut) {
        print(io.err,
              "odflash-sim: interrupted: the PC was switched off mid-run" +
                  std::string(options.flash_path.empty()
                                  ? ""
                                  : "; the drive's flash is kept as the power cut left it") +
                  "\n");
    }
    // After the screen, as the real back end gives it: what the run leaves behind.
    if (const std::optional<std::string> line = handover.exit_line()) print(io.err, *line + "\n");
    for (const std::string& problem : problems) print(io.err, "odflash-sim: " + problem + "\n");
    if (!problems.empty()) status = HARNESS_FAILURE_STATUS;
    if (power_cut) status = HARNESS_INTERRUPTED_STATUS;
    if (options.stats) print(io.err, stats_json(status, machine, handover.exit_report) + "\n");
    return status;
}

int harness_main(int argc, const char* const* argv, const ToolEntry& tool, const HarnessIo& io) {
    const HarnessCommand command = parse_harness_command(argc, argv);
    // Listings go to io.out with status 0 and errors to io.err; only Run leaves the switch and
    // starts a PC.
    switch (command.kind) {
        case HarnessCommand::Kind::Listing:
            print(io.out, command.text);
            return 0;
        case HarnessCommand::Kind::Error:
            print(io.err, command.text);
            return HARNESS_USAGE_STATUS;
        case HarnessCommand::Kind::Run:
            break;
    }
    return run_harness(command.options, tool, io);
}

}  // namespace odflash::sim
