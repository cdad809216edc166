/*
 * Turns the arguments into the run's image name and drive position, writing the results straight
 * into the task file, bank base and screen held by reference. The position is read first and
 * looked up in the position table, which decides whether it is forced. The name is built last, so
 * a false return leaves image_name as it was.
 */
#include "app/command_line.hpp"

#include "atapi/drive_position.hpp"
#include "platform/ascii_text.hpp"
#include "screen/screen_places.hpp"

namespace odflash {

namespace {

constexpr std::string_view USAGE_REQUEST = "/?";
constexpr std::string_view IMAGE_EXTENSION = ".HEX";

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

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

CommandLine::CommandLine(Screen& screen, TaskFile& task_file, std::uint32_t& bank_base)
    : screen_(screen), task_file_(task_file), bank_base_(bank_base) {}

bool CommandLine::parse_command_line(int argc, const char* const* argv) {
    // A wrong count returns before anything is written, bank_base_ included.
    if (argc < 2 || argc > 3) {
        return false;
    }
    bank_base_ = 0;

    const std::uint8_t position = argc == 3 ? read_position_number(argv[2]) : 0;
    task_file_.drive_position = position;
    // A position without an entry, such as 0 from a missing argument, is stored but leaves
    // position_forced untouched.
    if (const DrivePositionEntry* entry = find_drive_position(position); entry != nullptr) {
        task_file_.select_position(position);
        task_file_.position_forced = true;
        screen_.put_title_text(POSITION_LABEL_PLACE.column, POSITION_LABEL_PLACE.row, entry->label);
    }

    // Tested after the position is taken: "/? 3" still forces position 3 and writes its label.
    const std::string_view name = argv[1];
    if (name == USAGE_REQUEST) {
        return false;
    }
    image_name.clear();
    image_name.reserve(name.size() + IMAGE_EXTENSION.size());
    for (const char c : name) {
        image_name += fold_to_upper(c);
    }
    image_name += IMAGE_EXTENSION;
    return true;
}

}  // namespace odflash
