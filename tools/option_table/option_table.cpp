/*
 * Lays out one option row of a --help text, shared by programs that keep separate option tables.
 */
#include "option_table/option_table.hpp"

namespace odflash::tools {

void append_option_help(std::string& text, std::string_view name, std::string_view value_help,
                        std::string_view help, std::size_t name_column) {
    constexpr std::size_t LEADING_SPACES = 2;
    const std::size_t help_indent = LEADING_SPACES + name_column + 1;
    const std::size_t shown = name.size() + value_help.size();
    text.append(LEADING_SPACES, ' ').append(name).append(value_help);
    // With name_column 20, "--seed N" fills 8 characters and gets 13 blanks; 21 characters get
    // two, pushing the first help line past its continuation lines.
    text.append(shown <= name_column ? name_column + 1 - shown : 2, ' ');
    for (const char c : help) {
        text.push_back(c);
        if (c == '\n') text.append(help_indent, ' ');
    }
    text.push_back('\n');
}

}  // namespace odflash::tools
