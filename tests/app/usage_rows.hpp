#pragma once
// The usage text as the screen shows it: row 1 empty, the header on row 2, the usage line on
// row 4 and the six option lines on rows 6 to 11; the rest of the 25 rows stay empty.

#include <array>
#include <string>

namespace odflash::test {

inline const std::array<std::string, 25> USAGE_SCREEN_ROWS = {
    "",
    "E-IDE/ATAPI KV DVD-ROM Drive FLASH Program, Ver 1.04",
    "",
    "Usage: odflash <FILENAME> [IDE port]",
    "",
    " <FILENAME> : WITH NO EXTENSION",
    "  IDE port: Option, Forced Download",
    "            1 - 1st IDE, master",
    "            2 - 1st IDE, slave",
    "            3 - 2nd IDE, master",
    "            4 - 2nd IDE, slave",
};

}  // namespace odflash::test
