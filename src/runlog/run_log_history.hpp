#pragma once
// What the log says of a drive's past: whether the last update on its position was cut off
// between its "started" line and its "finished" one, as by a power failure.

#include <cstdint>
#include <string_view>

namespace odflash {

inline constexpr std::string_view UNFINISHED_UPDATE_TEXT =
    "the last update of this drive did not finish: run it again with the same image or the backup";

// The log's whole text. A "started" line of the update on the position with no "finished" line
// of the same run after it: the next line of the update there is another "started" one, or
// there is none. A "finished" line of a run that changed the flash closes the "started" before
// it; one that left the flash untouched never started, and closes nothing. Lines that are not
// the log's own are passed over.
bool last_update_unfinished(std::string_view log_text, std::uint8_t position);

}  // namespace odflash
