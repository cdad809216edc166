#include "log_words.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "app/fatal_error_report.hpp"
#include "app/write_question.hpp"
#include "atapi/drive_position.hpp"
#include "run/exit_report.hpp"

namespace odflash::image_tool {

namespace {

using nlohmann::json;

constexpr int FIRST_ERROR_STATUS = exit_status_of(static_cast<ErrorCode>(ERROR_CODE_COUNT - 1));

std::string text_of(const json& record, const char* key) {
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<int> number_of(const json& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<int>();
}

std::string status_words(int status) {
    if (status == 0) return "done";
    if (status == USAGE_EXIT_STATUS) return "the usage text";
    if (status == NOT_WRITTEN_EXIT_STATUS) return "not written, the question answered no";
    if (status == NO_TERMINAL_EXIT_STATUS) return "not written, no terminal and no --yes";
    if (status >= FIRST_ERROR_STATUS && status <= 255) {
        return "failed: " + std::string(error_message(static_cast<ErrorCode>(255 - status)));
    }
    return "refused";
}

// "2000-01-01T00:00:12Z" as "2000-01-01 00:00:12"; a missing time as blanks of its width.
std::string time_words(const std::string& time) {
    if (time.size() != 20) return std::string(19, ' ');
    return time.substr(0, 10) + " " + time.substr(11, 8);
}

// The update's "started" line at `index` has its own "finished" line after it when a later
// update line on the same position finished with the flash changed.
bool finished_later(const std::vector<std::optional<json>>& records, std::size_t index) {
    const json& started = *records[index];
    for (std::size_t later = index + 1; later < records.size(); ++later) {
        if (!records[later]) continue;
        const json& record = *records[later];
        if (text_of(record, "program") != "odflash" ||
            number_of(record, "position") != number_of(started, "position")) {
            continue;
        }
        if (text_of(record, "event") == "started") return false;
        if (text_of(record, "event") == "finished" && text_of(record, "flash") != "untouched") {
            return true;
        }
    }
    return false;
}

std::string record_words(const std::vector<std::optional<json>>& records, std::size_t index) {
    const json& record = *records[index];
    std::string words = time_words(text_of(record, "time")) + "  " + text_of(record, "program");
    if (const auto arguments = record.find("arguments");
        arguments != record.end() && arguments->is_array()) {
        for (const json& argument : *arguments) {
            if (argument.is_string()) words += " " + argument.get<std::string>();
        }
    }
    words += ": ";
    const bool started = text_of(record, "event") == "started";
    if (started) {
        words += finished_later(records, index) ? "started writing"
                                                : "STARTED WRITING AND NEVER FINISHED";
    } else if (const std::optional<int> status = number_of(record, "exit_status")) {
        words += status_words(*status) + " (exit " + std::to_string(*status) + ")";
    }
    const std::string flash = text_of(record, "flash");
    if (!started && !flash.empty()) {
        words += ", flash " + (flash == "partly_written" ? std::string("partly written") : flash);
    }
    if (const std::optional<int> position = number_of(record, "position")) {
        const DrivePositionEntry* entry = find_drive_position(static_cast<std::uint8_t>(*position));
        if (entry != nullptr) words += ", drive on " + std::string(entry->label);
    }
    const auto drive = record.find("drive");
    const std::string before =
        drive != record.end() && drive->is_object() ? text_of(*drive, "revision") : std::string();
    const std::string after = text_of(record, "revision_after");
    if (!before.empty() || !after.empty()) {
        words += ", rev. " + (before.empty() ? std::string("?") : before);
        if (!after.empty()) words += " -> " + after;
    }
    const std::string image = text_of(record, "image");
    if (!image.empty()) {
        words += ", " + image;
        const std::string checksum = text_of(record, "image_checksum");
        if (!checksum.empty()) words += " [" + checksum + "]";
    }
    return words + "\n";
}

}  // namespace

std::string log_in_words(std::string_view log_text, std::size_t count) {
    std::vector<std::string> lines;
    while (!log_text.empty()) {
        const std::size_t end = log_text.find('\n');
        std::string_view line = log_text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
        log_text = end == std::string_view::npos ? std::string_view() : log_text.substr(end + 1);
    }
    std::vector<std::optional<json>> records;
    for (const std::string& line : lines) {
        json record = json::parse(line, nullptr, false);
        records.push_back(record.is_object() ? std::optional<json>(std::move(record))
                                             : std::nullopt);
    }
    std::string words;
    const std::size_t first = lines.size() > count ? lines.size() - count : 0;
    for (std::size_t index = first; index < lines.size(); ++index) {
        words += records[index] ? record_words(records, index)
                                : "(a line that is no record of the log)\n";
    }
    return words;
}

}  // namespace odflash::image_tool
