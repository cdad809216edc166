#pragma once
// The command line of odflash-image: `odflash-image COMMAND [options] FILE...`, options and files
// in any order. A problem with it is one line on standard error, a pointer to --help and exit
// status 2.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flash/flash_chip_table.hpp"
#include "option_table/option_table.hpp"

namespace odflash::image_tool {

inline constexpr std::string_view IMAGE_PROGRAM_NAME = "odflash-image";

struct ImageOptions {
    std::string command;
    std::vector<std::string> files;
    bool json = false;
    bool force = false;
    std::optional<std::size_t> max_lines;
    std::optional<std::uint8_t> fill;
    const FlashChipEntry* chip = nullptr;  // check: the one part judged for
};

// What the command line asks for: a command to run, --help or --version, or a refusal whose
// text is the line for standard error.
using ImageCommand = tools::ParsedCommand<ImageOptions>;

// Parses argv[1..argc-1]: the command, its files and the options, each option checked against
// the command it goes with.
ImageCommand parse_image_command(int argc, const char* const* argv);

std::string image_usage_text();

}  // namespace odflash::image_tool
