#include "app/entry.hpp"

#include <array>
#include <cstdlib>
#include <new>

#include "platform/text_screen.hpp"
#include "screen/screen_places.hpp"

namespace odflash {

namespace {

constexpr int USAGE_EXIT_STATUS = 1;

}  // namespace

Entry::Entry(Machine& machine, Screen& screen, CommandLine& command_line, ResourceSlots& slots,
             DriveJob& job, const UsageLines& usage_lines, RunOutcomeReporter* outcome)
    : machine_(machine),
      screen_(screen),
      command_line_(command_line),
      slots_(slots),
      job_(job),
      usage_lines_(usage_lines),
      outcome_(outcome) {}

void Entry::run(int argc, const char* const* argv) {
    machine_.console_clear();
    screen_.draw_main_screen();
    screen_.show_wait_banner();
    if (!command_line_.parse_command_line(argc, argv)) {
        show_usage();
        machine_.console_goto(USAGE_PROMPT_PLACE.column, USAGE_PROMPT_PLACE.row);
        machine_.console_set_cursor_shape(CURSOR_NORMAL);
        if (outcome_ != nullptr) {
            outcome_->usage_shown();
            outcome_->run_ending(std::nullopt);
        }
        end_process(machine_, USAGE_EXIT_STATUS);
    }
    if (outcome_ != nullptr) {
        outcome_->command_line_read(argc > 1 ? argv[1] : "", command_line_.image_name);
    }
    clear_resources();
    screen_.put_title_text(IMAGE_NAME_PLACE.column, IMAGE_NAME_PLACE.row, command_line_.image_name);
    try {
        job_.run(command_line_.image_name);
    } catch (const std::bad_alloc&) {
        job_.run_out_of_memory();
    }
    // The job ends the process itself; one that came back must not pass for a success.
    std::abort();
}

void Entry::show_usage() {
    machine_.console_clear();
    machine_.console_print(usage_lines_[0], VERSION_TEXT);
    for (std::size_t line = 1; line < usage_lines_.size(); ++line) {
        machine_.console_print(usage_lines_[line]);
    }
}

void Entry::clear_resources() {
    // Nothing of this run is held yet at this point: emptying is all there is to do (a file or
    // block left from an earlier run goes back).
    slots_.release_all();
}

}  // namespace odflash
