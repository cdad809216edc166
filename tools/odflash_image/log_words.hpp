#pragma once
// The run log, ODFLASH.LOG, in words: the last lines, one a run, newest last, for a person (the
// boot disk's page shows the stick's last three).

#include <cstddef>
#include <string>
#include <string_view>

namespace odflash::image_tool {

// The last `count` lines of the log's text in words, each ending in a line feed; a line that is
// no record of the log's is shown as such, never dropped.
std::string log_in_words(std::string_view log_text, std::size_t count);

}  // namespace odflash::image_tool
