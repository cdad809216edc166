#include "option_table/option_table.hpp"

namespace odflash::tools {

namespace {

// The widest line of --help: an 80-column console wraps the 80th character onto the next row.
constexpr std::size_t HELP_WIDTH = 79;

// Appends `line`, wrapped at blanks so that no piece runs past HELP_WIDTH when the first starts
// at column `first_column` and the others at `indent` (columns count from 0).
void append_wrapped(std::string& text, std::string_view line, std::size_t first_column,
                    std::size_t indent) {
    std::size_t column = first_column;
    while (column + line.size() > HELP_WIDTH) {
        const std::size_t room = HELP_WIDTH - column;
        std::size_t cut = line.rfind(' ', room);
        if (cut == std::string_view::npos || cut == 0) {
            cut = line.find(' ');  // a word wider than the room stays whole
            if (cut == std::string_view::npos) break;
        }
        text.append(line.substr(0, cut)).append("\n").append(indent, ' ');
        line.remove_prefix(cut + 1);
        column = indent;
    }
    text.append(line);
}

}  // namespace

void append_option_help(std::string& text, std::string_view name, std::string_view value_help,
                        std::string_view help, std::size_t name_column) {
    constexpr std::size_t LEADING_SPACES = 2;
    const std::size_t help_indent = LEADING_SPACES + name_column + 1;
    const std::size_t shown = name.size() + value_help.size();
    text.append(LEADING_SPACES, ' ').append(name).append(value_help);
    const std::size_t gap = shown <= name_column ? name_column + 1 - shown : 2;
    text.append(gap, ' ');
    // The help's own line breaks are where it once wrapped: it is wrapped afresh as one line.
    std::string joined(help);
    for (char& c : joined) {
        if (c == '\n') c = ' ';
    }
    append_wrapped(text, joined, LEADING_SPACES + shown + gap, help_indent);
    text.push_back('\n');
}

}  // namespace odflash::tools
