#pragma once
// The program's lines in the run log, ODFLASH.LOG, in the folder of the image or backup it names
// (the current folder for the probe): one line when the process ends, and for the update one
// more just before its first erase, flushed to the disk before the erase starts. When the drive
// is found, the log is read for its position: an update cut off there before (a "started" line
// alone) is said at the top of the screen and in the state line. A log that cannot be written
// costs one warning in the state line and nothing else: it never stops a run.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/run_record.hpp"
#include "atapi/task_file.hpp"
#include "flash/chip_identification.hpp"
#include "platform/machine.hpp"
#include "run/exit_report.hpp"
#include "runlog/run_log_line.hpp"
#include "screen/screen.hpp"

namespace odflash {

class RunLogger final : public ProcessEndListener, public DriveHistory {
  public:
    // The state line it amends is the exit report the run leaves in `exit_report`.
    RunLogger(Machine& machine, std::optional<ExitReport>& exit_report, Screen& screen,
              TaskFile& task_file, ChipIdentification& chip_identification, RunRecord& run_record);
    ~RunLogger() override;
    RunLogger(const RunLogger&) = delete;
    RunLogger& operator=(const RunLogger&) = delete;

    // The program as started: its name, its arguments, and the image name its command line
    // builds, read when a line is written.
    void start(std::string_view program, int argc, const char* const* argv,
               const std::string& image_name);

    // The update's "started" line, just before its first erase: the image's checksum and the
    // revision it announces (none without an identity block).
    void update_starting(std::uint16_t image_checksum, std::optional<std::string> revision_after);
    // For the line at the end: the checksum of the image or backup the program read or wrote.
    void image_checksum(std::uint16_t checksum) { image_checksum_ = checksum; }
    // The update wrote the image whose identity announces this revision.
    void revision_after(std::optional<std::string> revision) {
        revision_after_ = std::move(revision);
    }

    std::string drive_found_on(std::uint8_t position) override;
    void process_ending(int exit_status) override;

  private:
    RunLogLine line(std::string_view event) const;
    void append(const RunLogLine& line);
    std::string log_name() const;
    void show_unfinished_warning();
    void amend_exit_report();

    Machine& machine_;
    std::optional<ExitReport>& exit_report_;
    Screen& screen_;
    TaskFile& task_file_;
    ChipIdentification& chip_identification_;
    RunRecord& run_record_;

    std::string program_ = "odflash";
    std::vector<std::string> arguments_;
    const std::string* image_name_ = nullptr;
    std::optional<std::uint16_t> image_checksum_;
    std::optional<std::string> revision_after_;
    bool unfinished_before_ = false;
    bool append_failed_ = false;
};

}  // namespace odflash
