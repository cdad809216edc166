#pragma once
// --help and --version, answered alike by every program: its help text, or its name and the
// version on one line, on standard output with exit status 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace odflash::tools {

enum class StandardOption : std::uint8_t {
    Help,     // --help: the program's help text
    Version,  // --version: "NAME VERSION"
};

// What a program answers them with: its name as --version shows it (the name it is installed
// by, whatever link it is started through) and its help text, made only when asked for.
struct ProgramTexts {
    std::string_view name;
    std::string (*help)();
};

std::string standard_option_text(const ProgramTexts& program, StandardOption option);

// The update and the programs that read the drive back take --help or --version only as their
// one argument: with anything beside them the command line is the program's own and ends in its
// usage screen. The text to print when the command line is one of them alone.
std::optional<std::string> sole_standard_option(const ProgramTexts& program, int argc,
                                                const char* const* argv);

// Prints a --help, --version or other listing on standard output; answers its exit status, 0.
int print_listing(std::string_view text);

}  // namespace odflash::tools
