#include "runlog/run_log_history.hpp"

#include <optional>

#include "runlog/run_log_line.hpp"

namespace odflash {

namespace {

constexpr std::string_view UPDATE_PROGRAM_NAME = "odflash";
constexpr std::string_view FLASH_UNTOUCHED = "untouched";

}  // namespace

bool last_update_unfinished(std::string_view log_text, std::uint8_t position) {
    bool started = false;
    while (!log_text.empty()) {
        const std::size_t end = log_text.find('\n');
        const std::string_view text = log_text.substr(0, end);
        log_text = end == std::string_view::npos ? std::string_view() : log_text.substr(end + 1);
        const std::optional<LoggedRun> run = read_run_log_line(text);
        if (!run || run->program != UPDATE_PROGRAM_NAME || run->position != position) continue;
        if (run->event == RUN_STARTED) {
            started = true;
        } else if (run->event == RUN_FINISHED && run->flash != FLASH_UNTOUCHED) {
            // The run that started came to its end and said so itself, well or not. One that
            // left the flash untouched wrote no "started" line and closes none.
            started = false;
        }
    }
    return started;
}

}  // namespace odflash
