// The command line under libFuzzer: the input is cut at zero bytes into the arguments after the
// tool's name (at most four, so that too many is tried too), parsed, its position handed to a
// simulated PC's task file as the entry hands it, and the outcome held against the rules read
// independently here: the argument count, "/?", the name upper-cased in a-z with ".HEX"
// appended, the position as atoi reads it in eight bits, and the forced position with its
// task-file base and device select.

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "atapi/task_file.hpp"
#include "platform/sim/sim_machine.hpp"

namespace {

constexpr std::size_t MOST_ARGUMENTS = 4;

void require(bool holds) {
    if (!holds) __builtin_trap();
}

// atoi's reading, kept to eight bits; strtol saturates where atoi is undefined, so the digits
// are summed here, modulo 256 as only the low eight bits count.
std::uint8_t position_as_atoi(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    unsigned value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = (value * 10 + static_cast<unsigned>(text[at] - '0')) & 0xFF;
    }
    return static_cast<std::uint8_t>(negative ? (0x100 - value) & 0xFF : value);
}

std::string expected_image_name(const std::string& name) {
    std::string out;
    for (const char c : name) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return out + ".HEX";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            if (arguments.size() == MOST_ARGUMENTS) break;
            arguments.emplace_back();
        } else {
            arguments.back() += static_cast<char>(data[i]);
        }
    }
    if (size == 0) arguments.clear();

    odflash::sim::SimMachine machine;
    odflash::TaskFile task_file(machine);
    const odflash::CommandLine command_line;

    std::vector<const char*> argv{"odflash"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;
    const odflash::ParsedCommandLine parsed = command_line.parse_command_line(argc, argv.data());

    // C strings end at the first zero byte, which the cut never leaves inside an argument.
    const bool counted = argc == 2 || argc == 3;
    require(parsed.accepted == (counted && arguments[0] != "/?"));
    require(parsed.accepted !=
            odflash::asks_for_usage(odflash::CommandShape::NameAndPosition, argc, argv.data()));
    if (parsed.accepted) require(parsed.image_name == expected_image_name(arguments[0]));
    require(parsed.position.has_value() == counted);
    if (!counted) return 0;
    const std::uint8_t position = argc == 3 ? position_as_atoi(arguments[1]) : 0;
    require(*parsed.position == position);
    require(odflash::read_position_number(argc == 3 ? arguments[1] : "") == position);
    // The entry hands the number to the task file, which forces a position 1 to 4.
    const bool forced = position >= 1 && position <= 4;
    require((task_file.name_position(*parsed.position) != nullptr) == forced);
    require(task_file.drive_position() == position);
    require(task_file.position_forced() == forced);
    if (forced) {
        require(task_file.task_file_base() == (position <= 2 ? 0x1F0 : 0x170));
        require(task_file.device_select() == (position % 2 == 1 ? 0xA0 : 0xB0));
    }
    return 0;
}
