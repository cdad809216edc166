#pragma once
// One line of ODFLASH.LOG: a JSON object (JSON Lines), so that jq reads the log and a person can
// too. Every program that works on the drive adds one line per run, in the folder of the image or
// backup it names; the update adds two, "started" just before its first erase and "finished" at
// its end, so that a run cut off by a power failure leaves its "started" line alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace odflash {

inline constexpr std::string_view RUN_LOG_NAME = "ODFLASH.LOG";
inline constexpr std::string_view RUN_STARTED = "started";
inline constexpr std::string_view RUN_FINISHED = "finished";

// The drive's identity as INQUIRY gave it before the run, blanks at the ends left out.
struct LoggedDrive {
    std::string vendor;
    std::string product;
    std::string revision;
};

struct RunLogLine {
    std::optional<std::int64_t> time_seconds;  // since 1970, UTC; none: the machine has no clock
    std::string program;                       // "odflash", "odflash-probe", ...
    std::vector<std::string> arguments;        // as typed, the program's name left out
    std::string event;                         // RUN_STARTED or RUN_FINISHED
    std::optional<std::uint8_t> position;      // 1 to 4; none before a drive was found
    std::optional<LoggedDrive> drive;          // none: not identified
    std::optional<std::string> part;           // the flash part's row; none: not identified
    std::optional<std::string> image;          // the image or backup file
    std::optional<std::uint16_t> image_checksum;
    std::optional<std::string> revision_after;  // the update's: what the new firmware announces
    std::optional<int> exit_status;             // none on a "started" line
    std::string flash;                          // "untouched", "partly_written", "written"
    bool download_mode = false;                 // the drive left in download mode
};

// "2000-01-01T00:00:00Z".
std::string utc_time_text(std::int64_t seconds);

// The object on one line, without the line feed. Texts are escaped as JSON asks (quotation mark,
// backslash, control characters); bytes above 7Fh, code page 437 on the drive's side, are
// written as the \u escape of the same code, so that every line is plain ASCII.
std::string format_run_log_line(const RunLogLine& line);

// What the log's reader needs of a line: the program, the event, the position and the flash
// state. None when the line is no JSON object or lacks one of them.
struct LoggedRun {
    std::string program;
    std::string event;
    std::uint8_t position = 0;
    std::string flash;
};
std::optional<LoggedRun> read_run_log_line(std::string_view text);

// The log in the folder of a file named as DOS names it ("A:\FW\QMX105.HEX" gives
// "A:\FW\ODFLASH.LOG"); for an empty name, the current folder's.
std::string run_log_name_beside(std::string_view file_name);

}  // namespace odflash
