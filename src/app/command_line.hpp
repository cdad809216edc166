#pragma once
// The command line: odflash NAME [position]. NAME is the image without its extension; the
// optional position 1 to 4 forces the drive position instead of a scan of all four.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "atapi/task_file.hpp"
#include "screen/screen.hpp"

namespace odflash {

// The number a position argument reads as, as C's atoi reads it (leading white space, an
// optional sign, the digits up to the first other character, none giving 0), kept to its low
// eight bits: -1 is 255 and 257 is 1.
std::uint8_t read_position_number(std::string_view text);

// What the program takes: an image NAME and an optional position (the update, the backup, the
// verify), or the optional position alone (the probe).
enum class CommandShape : std::uint8_t { NameAndPosition, PositionOnly };

// True when the command line ends in the usage text, as parse_command_line reads it. The usage
// text needs no drive, so a real program shows it without its host checks.
bool asks_for_usage(CommandShape shape, int argc, const char* const* argv);

// The update's one switch: the answer to its question before the first erase, given in advance.
// It may stand anywhere after the program's name; taken out, NAME and position keep their places.
inline constexpr std::string_view YES_OPTION = "--yes";

struct UpdateArguments {
    std::vector<char*> argv;  // the program's name, the other arguments, a null pointer
    bool yes = false;

    int argc() const { return static_cast<int>(argv.size()) - 1; }
};

UpdateArguments take_update_switches(int argc, char** argv);

class CommandLine {
  public:
    CommandLine(Screen& screen, TaskFile& task_file,
                CommandShape shape = CommandShape::NameAndPosition);

    // True when the update may go ahead, false for the usage text: fewer than one or more than
    // two arguments after the tool's name, or "/?" as the first. Sets drive_position from the
    // second argument; for 1 to 4 also the position's task-file base and device select, the
    // forced flag and its label in the DRIVE on PORT field. On true, image_name is the first
    // argument with a-z upper-cased and ".HEX" appended.
    // With CommandShape::PositionOnly: no argument or one after the tool's name, the position
    // (read as above) unless it is "/?"; image_name stays empty.
    bool parse_command_line(int argc, const char* const* argv);

    std::string image_name;

  private:
    bool parse_position_only(int argc, const char* const* argv);
    void take_position(std::string_view argument);

    Screen& screen_;
    TaskFile& task_file_;
    CommandShape shape_;
};

}  // namespace odflash
