/*
 * Turns the state of a run into log lines and adds what the log reveals to the exit report. The
 * constructor registers the object twice, as the machine's process end listener and as the
 * record's drive history, so later calls arrive from those two sides. line() takes a snapshot of
 * the record, the drive's identity and the chip, and append() writes it. Two flags,
 * unfinished_before_ and append_failed_, carry what was learnt on the way to amend_exit_report()
 * at the end.
 */
#include "app/run_logger.hpp"

#include <span>

#include "platform/text_screen.hpp"
#include "runlog/run_log_history.hpp"

namespace odflash {

namespace {

// The rows above the information box, below the title's rule: the slogan gives way.
constexpr std::uint8_t WARNING_FIRST_ROW = 4;
constexpr std::uint8_t WARNING_SECOND_ROW = 5;

std::string trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

// Columns count from 1: on a screen of 80, a text of 40 starts at 1 + 40 / 2 = 21. The width
// becomes an int first so that the subtraction is signed; the text must not be wider than the
// screen.
std::uint8_t centred_column(std::size_t width) {
    return static_cast<std::uint8_t>(1 + (SCREEN_COLUMNS - static_cast<int>(width)) / 2);
}

// The log's whole text as read in text mode; empty when there is none.
std::string read_whole(Machine& machine, const std::string& name) {
    std::string text;
    const TextFileHandle file = machine.files().open_text_file(name);
    if (!file) return text;
    std::uint8_t buffer[4096];
    for (;;) {
        const std::size_t count = file->read_bytes(buffer, sizeof buffer);
        if (count == 0) break;
        text.append(reinterpret_cast<const char*>(buffer), count);
    }
    return text;
}

}  // namespace

RunLogger::RunLogger(Machine& machine, std::optional<ExitReport>& exit_report, Screen& screen,
                     TaskFile& task_file, ChipIdentification& chip_identification,
                     RunRecord& run_record)
    : machine_(machine),
      exit_report_(exit_report),
      screen_(screen),
      task_file_(task_file),
      chip_identification_(chip_identification),
      run_record_(run_record) {
    machine_.set_process_end_listener(this);
    run_record_.set_drive_history(this);
}

RunLogger::~RunLogger() {
    // Another listener may have been set since; that one stays.
    if (machine_.process_end_listener() == this) machine_.set_process_end_listener(nullptr);
}

void RunLogger::start(std::string_view program, int argc, const char* const* argv,
                      const std::string& image_name) {
    program_ = std::string(program);
    // The program's own name is skipped, so argc must be at least 1.
    arguments_.assign(argv + 1, argv + argc);
    // Kept by address, so a name the entry builds later is still seen; the string must outlive the
    // last line written.
    image_name_ = &image_name;
}

std::string RunLogger::log_name() const {
    return run_log_name_beside(image_name_ != nullptr ? *image_name_ : std::string());
}

RunLogLine RunLogger::line(std::string_view event) const {
    RunLogLine line;
    line.time_seconds = machine_.clock_seconds();
    line.program = program_;
    line.arguments = arguments_;
    line.event = std::string(event);
    line.position = run_record_.position();
    if (run_record_.drive_identified()) {
        const DriveIdentity& before = task_file_.before_identity();
        line.drive = LoggedDrive{trimmed(before.vendor_text()), trimmed(before.product_text()),
                                 trimmed(before.revision_text())};
    }
    if (run_record_.part_identified()) {
        line.part = std::string(chip_identification_.chip().chip_name);
    }
    if (image_name_ != nullptr && !image_name_->empty()) line.image = *image_name_;
    line.image_checksum = image_checksum_;
    line.revision_after = revision_after_;
    line.flash = std::string(flash_outcome_name(run_record_.flash_outcome()));
    line.download_mode = run_record_.in_download_mode();
    return line;
}

void RunLogger::append(const RunLogLine& line) {
    const std::string text = format_run_log_line(line) + "\n";
    const OutputFileHandle file = machine_.files().open_append_file(log_name());
    bool written = false;
    if (file) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        // In the two steps that follow, the call stands left of the &&, so flush and close run
        // even after a failed write, while one failure keeps the result false.
        written = file->write(std::span(bytes, text.size()));
        // Flushed to the disk itself: the "started" line must outlive a power cut in the erase.
        written = file->flush_to_disk() && written;
        written = file->close() && written;
    }
    // Not cleared by a later success: one lost line is enough for the warning.
    if (!written) append_failed_ = true;
}

void RunLogger::update_starting(std::uint16_t image_checksum,
                                std::optional<std::string> revision_after) {
    // Kept in members so that the line at the end carries them as well.
    image_checksum_ = image_checksum;
    revision_after_ = std::move(revision_after);
    append(line(RUN_STARTED));
}

std::string RunLogger::drive_found_on(std::uint8_t position) {
    // This must come before the run adds its own "started" line, which would itself look like an
    // update cut off.
    unfinished_before_ = last_update_unfinished(read_whole(machine_, log_name()), position);
    if (!unfinished_before_) return {};
    show_unfinished_warning();
    return std::string(UNFINISHED_UPDATE_TEXT);
}

void RunLogger::show_unfinished_warning() {
    const std::string_view text = UNFINISHED_UPDATE_TEXT;
    // The first ": " splits the text over two rows: the colon ends the upper row and the blank is
    // dropped. The text must contain that pair.
    const std::size_t colon = text.find(": ");
    const std::string first(text.substr(0, colon + 1));
    const std::string second(text.substr(colon + 2));
    screen_.put_info_text(1, WARNING_SECOND_ROW, std::string(SCREEN_COLUMNS, ' '));
    screen_.put_title_text(centred_column(first.size()), WARNING_FIRST_ROW, first);
    screen_.put_title_text(centred_column(second.size()), WARNING_SECOND_ROW, second);
}

void RunLogger::process_ending(int exit_status) {
    // The usage text touched nothing and names no folder of its own.
    if (exit_status == USAGE_EXIT_STATUS) return;
    RunLogLine finished = line(RUN_FINISHED);
    finished.exit_status = exit_status;
    append(finished);
    // Comes after the append, whose failure the state line has to mention.
    amend_exit_report();
}

// The state line says what the log says of the drive, and that the log could not be written.
void RunLogger::amend_exit_report() {
    if (!unfinished_before_ && !append_failed_) return;
    ExitReport report = exit_report_.value_or(ExitReport{});
    // With no report left by the run, the flash and download mode are taken from the record
    // instead of the defaults.
    if (!exit_report_) {
        report.flash = run_record_.flash_outcome();
        report.download_mode = run_record_.in_download_mode();
    }
    const std::string prefix = program_ + ": ";
    std::string rest = report.line;
    // The name comes off so that the warning can stand between it and the rest: "odflash: X"
    // becomes "odflash: WARNING; X".
    if (rest.rfind(prefix, 0) == 0) rest.erase(0, prefix.size());
    std::string line = prefix;
    // A run that wrote the whole image has made good the earlier cut, so its warning is dropped.
    if (unfinished_before_ && report.flash != FlashOutcome::Written) {
        line += std::string(UNFINISHED_UPDATE_TEXT) + (rest.empty() ? "" : "; ");
    }
    line += rest;
    if (append_failed_) {
        // In the same line: a run ends with one line on standard error.
        if (line.size() > prefix.size()) line += "; ";
        line += log_name() + " could not be written: this run is not in the log";
    }
    report.line = line;
    exit_report_ = report;
}

}  // namespace odflash
