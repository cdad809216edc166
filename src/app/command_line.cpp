#include "app/command_line.hpp"

#include "platform/ascii_text.hpp"

namespace odflash {

namespace {

constexpr std::string_view USAGE_REQUEST = "/?";
constexpr std::string_view IMAGE_EXTENSION = ".HEX";

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One or two arguments after the tool's name for NAME [position]; none or one for [position].
bool argument_count_fits(CommandShape shape, int argc) {
    const int fewest = shape == CommandShape::PositionOnly ? 1 : 2;
    return argc >= fewest && argc <= fewest + 1;
}

}  // namespace

bool asks_for_usage(CommandShape shape, int argc, const char* const* argv) {
    return !argument_count_fits(shape, argc) || (argc >= 2 && argv[1] == USAGE_REQUEST);
}

std::uint8_t read_position_number(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && is_c_space(text[at])) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // Only the low eight bits are kept, so the sum is taken modulo 256 all along: no digit
    // string is too long.
    unsigned value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // For "257" the value runs 2, 25, then 257 & 0xFF = 1; masking at each digit keeps the sum
        // at 2559 or less.
        value = (value * 10 + static_cast<unsigned>(text[at] - '0')) & 0xFF;
    }
    if (negative) {
        // -1 becomes 255; -0 gives 0x100, which the mask brings back to 0.
        value = (0x100 - value) & 0xFF;
    }
    return static_cast<std::uint8_t>(value);
}

CommandLine::CommandLine(CommandShape shape) : shape_(shape) {}

ParsedCommandLine CommandLine::parse_position_only(int argc, const char* const* argv) const {
    ParsedCommandLine parsed;
    if (asks_for_usage(shape_, argc, argv)) {
        return parsed;
    }
    parsed.position = read_position_number(argc == 2 ? argv[1] : "");
    parsed.accepted = true;
    return parsed;
}

ParsedCommandLine CommandLine::parse_command_line(int argc, const char* const* argv) const {
    if (shape_ == CommandShape::PositionOnly) {
        return parse_position_only(argc, argv);
    }
    ParsedCommandLine parsed;
    if (!argument_count_fits(shape_, argc)) {
        return parsed;
    }
    parsed.position = read_position_number(argc == 3 ? argv[2] : "");

    if (asks_for_usage(shape_, argc, argv)) {
        return parsed;
    }
    const std::string_view name = argv[1];
    parsed.image_name.reserve(name.size() + IMAGE_EXTENSION.size());
    for (const char c : name) {
        parsed.image_name += fold_to_upper(c);
    }
    parsed.image_name += IMAGE_EXTENSION;
    parsed.accepted = true;
    return parsed;
}

UpdateArguments take_update_switches(int argc, char** argv) {
    UpdateArguments arguments;
    for (int index = 0; index < argc; ++index) {
        if (index > 0 && std::string_view(argv[index]) == YES_OPTION) {
            arguments.yes = true;
            continue;
        }
        arguments.argv.push_back(argv[index]);
    }
    arguments.argv.push_back(nullptr);
    return arguments;
}

}  // namespace odflash
