#pragma once
// The command line: odflash NAME [position]. NAME is the image without its extension; the
// optional position 1 to 4 forces the drive position instead of a scan of all four.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What a command line asks for.
struct ParsedCommandLine {
    // False: the usage text.
    bool accepted = false;
    // NAME with a-z upper-cased and ".HEX" appended; empty for PositionOnly and for the usage
    // text.
    std::string image_name;
    // The position argument as read_position_number reads it, 0 when none is given. With
    // NAME and position it is read whenever the count of arguments fits, a usage request in
    // NAME's place included; with PositionOnly only when the line is accepted.
    std::optional<std::uint8_t> position;
};

class CommandLine {
  public:
    explicit CommandLine(CommandShape shape = CommandShape::NameAndPosition);

    // Not accepted (the usage text): fewer than one or more than two arguments after the tool's
    // name, or "/?" as the first. With CommandShape::PositionOnly: no argument or one after the
    // tool's name, the position unless it is "/?".
    ParsedCommandLine parse_command_line(int argc, const char* const* argv) const;

  private:
    ParsedCommandLine parse_position_only(int argc, const char* const* argv) const;

    CommandShape shape_;
};

}  // namespace odflash
