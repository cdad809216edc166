#pragma once
// What the option tables of odflash-sim, odflash-image and the sample image generator share: what
// a parse answers, finding a row by its name and laying out a row in --help. Each program keeps
// its own rows (what an option sets, how it takes its value) and its own loop over the arguments.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace odflash::tools {

// What a program's command line asks for.
template <typename Options>
struct ParsedCommand {
    enum class Kind : std::uint8_t {
        Run,      // go on with `options`
        Listing,  // print `text` on standard output and exit 0 (--help, --version, the lists)
        Error,    // print `text` on standard error and exit with the program's usage status
    };
    Kind kind = Kind::Run;
    Options options;
    std::string text;

    static ParsedCommand listing(std::string text) { return {Kind::Listing, {}, std::move(text)}; }
    static ParsedCommand error(std::string text) { return {Kind::Error, {}, std::move(text)}; }
};

// The row of `rows` whose `name` is `name`, or nullptr.
template <typename Row>
const Row* find_option(std::span<const Row> rows, std::string_view name) {
    for (const Row& row : rows) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// Appends one option to a --help text: two spaces, the name and what follows it (" FILE"), the
// help in the column after `name_column` characters (two spaces after a longer name), wrapped
// at blanks so that no line is wider than the 79 columns of --help, each further line under
// the first ('\n' in the help is a blank like any other).
void append_option_help(std::string& text, std::string_view name, std::string_view value_help,
                        std::string_view help, std::size_t name_column);

}  // namespace odflash::tools
