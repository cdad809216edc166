#include "app/entry.hpp"

#include <array>
#include <cstdlib>
#include <new>
#include <utility>

#include "platform/text_screen.hpp"
#include "run/exit_report.hpp"
#include "screen/screen_places.hpp"

namespace odflash {

Entry::Entry(Machine& machine, Screen& screen, TaskFile& task_file, CommandLine& command_line,
             ResourceSlots& slots, DriveJob& job, const UsageLines& usage_lines,
             RunOutcomeReporter* outcome)
    : machine_(machine),
      screen_(screen),
      task_file_(task_file),
      command_line_(command_line),
      slots_(slots),
      job_(job),
      usage_lines_(usage_lines),
      outcome_(outcome) {}

void Entry::run(int argc, const char* const* argv) {
    machine_.console_clear();
    screen_.draw_main_screen();
    screen_.show_wait_banner();
    ParsedCommandLine parsed = command_line_.parse_command_line(argc, argv);
    if (parsed.position) {
        take_position(*parsed.position);
    }
    if (!parsed.accepted) {
        show_usage();
        machine_.console_goto(USAGE_PROMPT_PLACE.column, USAGE_PROMPT_PLACE.row);
        machine_.console_set_cursor_shape(CURSOR_NORMAL);
        if (outcome_ != nullptr) {
            outcome_->usage_shown();
            outcome_->run_ending(std::nullopt);
        }
        end_process(machine_, USAGE_EXIT_STATUS);
    }
    image_name_ = std::move(parsed.image_name);
    if (outcome_ != nullptr) {
        outcome_->command_line_read(argc > 1 ? argv[1] : "", image_name_);
    }
    clear_resources();
    screen_.put_title_text(IMAGE_NAME_PLACE.column, IMAGE_NAME_PLACE.row, image_name_);
    try {
        job_.run(image_name_);
    } catch (const std::bad_alloc&) {
        job_.run_out_of_memory();
    }
    // The job ends the process itself; one that came back must not pass for a success.
    std::abort();
}

void Entry::take_position(std::uint8_t number) {
    if (const DrivePositionEntry* entry = task_file_.name_position(number); entry != nullptr) {
        screen_.put_title_text(POSITION_LABEL_PLACE.column, POSITION_LABEL_PLACE.row, entry->label);
    }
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
