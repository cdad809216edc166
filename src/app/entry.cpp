#include "app/entry.hpp"

#include <array>
#include <cstdlib>

#include "platform/text_screen.hpp"
#include "screen/screen_places.hpp"

namespace odflash {

namespace {

// Each line feed ends a row, so on the cleared screen row 1 stays empty, the header stands on
// row 2, the usage line on row 4 and the six lines of the position option on rows 6 to 11.
constexpr std::array<std::string_view, 8> USAGE_LINES{{
    "\nE-IDE/ATAPI KV DVD-ROM Drive FLASH Program, %s\n",
    "\nUsage: odflash <FILENAME> [IDE port]\n\n",
    " <FILENAME> : WITH NO EXTENSION\n",
    "  IDE port: Option, Forced Download\n",
    "            1 - 1st IDE, master\n",
    "            2 - 1st IDE, slave\n",
    "            3 - 2nd IDE, master\n",
    "            4 - 2nd IDE, slave\n",
}};

constexpr int USAGE_EXIT_STATUS = 1;

}  // namespace

Entry::Entry(Machine& machine, Screen& screen, CommandLine& command_line, ResourceSlots& slots,
             UpdateRunner& update_runner)
    : machine_(machine),
      screen_(screen),
      command_line_(command_line),
      slots_(slots),
      update_runner_(update_runner) {}

Entry::Entry(Machine& machine, Screen& screen, CommandLine& command_line, ResourceSlots& slots,
             UpdateRunner& update_runner, RunOutcomeReporter& outcome)
    : Entry(machine, screen, command_line, slots, update_runner) {
    outcome_ = &outcome;
}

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
    if (outcome_ != nullptr) outcome_->command_line_read(argv[1], command_line_.image_name);
    clear_resources();
    screen_.put_title_text(IMAGE_NAME_PLACE.column, IMAGE_NAME_PLACE.row, command_line_.image_name);
    update_runner_.run_update(command_line_.image_name);
    // The update run ends the process itself; one that came back must not pass for a success.
    std::abort();
}

void Entry::show_usage() {
    machine_.console_clear();
    machine_.console_print(USAGE_LINES[0], VERSION_TEXT);
    for (std::size_t line = 1; line < USAGE_LINES.size(); ++line) {
        machine_.console_print(USAGE_LINES[line]);
    }
}

void Entry::clear_resources() {
    // Nothing is held yet at this point of the run: emptying is all there is to do.
    slots_.image_file = nullptr;
    slots_.bank_buffers.fill(nullptr);
}

}  // namespace odflash
