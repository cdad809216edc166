/*
 * Turns the argument list into a command with its files and options, or into a listing or an error
 * that ends the parse at once. The OPTIONS table drives both sides: parse_image_command() finds a
 * row and calls its handler, and image_usage_text() prints the rows that have a help text.
 * Handlers only store values and check their form. Whether options, files and command fit together
 * is judged by command_problem() once all arguments are read, because an option may come before
 * the command it belongs to.
 */
#include "image_options.hpp"

#include <array>

#include "image_report.hpp"
#include "option_table/standard_options.hpp"
#include "platform/ascii_text.hpp"

namespace odflash::image_tool {

namespace {

// Puts the program's name before the message, so callers pass only the part after it.
ImageCommand error(const std::string& message) {
    return ImageCommand::error(std::string(IMAGE_PROGRAM_NAME) + ": " + message);
}

std::optional<std::size_t> parse_count(std::string_view text) {
    // Nine digits at most, so the value stays at or below 999999999 and cannot overflow even a
    // 32-bit size_t. Leading zeros count towards the nine; 0 itself is accepted, signs and blanks
    // are not.
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::size_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

std::optional<std::uint8_t> parse_byte(std::string_view text) {
    // The h is taken off only after two characters: FFh gives FF, while Fh keeps its h and is
    // refused as no hex digit.
    if (text.size() == 3 && (text.back() == 'h' || text.back() == 'H')) text.remove_suffix(1);
    // Two digits at most keep the value within 0 to 255, so the cast below loses nothing. A single
    // digit will do: 7 is 07h.
    if (text.empty() || text.size() > 2) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        const int digit = hex_digit_value(c);
        if (digit == NOT_A_HEX_DIGIT) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint8_t>(value);
}

// Declared ahead because Handler takes a row and a row holds a Handler.
struct OptionRow;

// An option's handler: nothing to read on, or the command that ends the parse (a listing or an
// error). A switch gets an empty value.
using Answer = std::optional<ImageCommand>;
using Handler = Answer (*)(ImageOptions& options, const OptionRow& row, std::string_view value);

// One option: how it is read, what it does and how --help shows it. An option without a help
// text is not listed.
struct OptionRow {
    std::string_view name;
    std::string_view short_name;  // another name, or empty
    bool takes_value;             // the next argument, whatever it looks like
    std::string_view wants;       // the end of "NAME wants ..." for a missing or bad value
    std::string_view value_help;  // what --help shows after the name
    std::string_view help;
    Handler handle;
};

// For --fill this ends in "--fill wants a byte in hex, 00 to FF". Used both when the value is
// absent and when a handler cannot read it, so a row that takes a value needs its wants text.
ImageCommand value_wanted(const OptionRow& row) {
    return error(std::string(row.name) + " wants " + std::string(row.wants));
}

// Takes the usage as a function rather than a finished text, since the text is put together from
// OPTIONS, which is defined further down.
constexpr tools::ProgramTexts PROGRAM{IMAGE_PROGRAM_NAME, image_usage_text};

// The option is a template parameter because Handler is a plain function pointer and can carry no
// state of its own.
template <tools::StandardOption option>
Answer answer_standard_option(ImageOptions&, const OptionRow&, std::string_view) {
    // A listing ends the parse, so --help works without a command and nothing after it is looked
    // at; an error found earlier in the line still comes first.
    return ImageCommand::listing(tools::standard_option_text(PROGRAM, option));
}

// One instance for each switch, the member to set being fixed at compile time. Giving a switch
// twice changes nothing.
template <bool ImageOptions::*field>
Answer set_switch(ImageOptions& options, const OptionRow&, std::string_view) {
    options.*field = true;
    return std::nullopt;
}

Answer set_chip(ImageOptions& options, const OptionRow&, std::string_view value) {
    const std::string name(value);
    const std::vector<const FlashChipEntry*> parts = parts_named(name);
    if (parts.empty()) return error("--chip: no part the tool knows is " + name);
    // An ambiguous name is refused rather than settled by table order, as the verdict of check
    // depends on the part.
    if (parts.size() > 1) {
        return error("--chip: " + name +
                     " names more than one part; give the part as odflash-probe shows it");
    }
    options.chip = parts.front();
    return std::nullopt;
}

Answer set_max_lines(ImageOptions& options, const OptionRow& row, std::string_view value) {
    // A bad count leaves the option empty, and that is what the next line tests. Given twice, the
    // later value replaces the earlier.
    options.max_lines = parse_count(value);
    if (!options.max_lines) return value_wanted(row);
    return std::nullopt;
}

Answer set_fill(ImageOptions& options, const OptionRow& row, std::string_view value) {
    options.fill = parse_byte(value);
    // Tests whether a byte was read, not its value: 00 is a proper fill.
    if (!options.fill) return value_wanted(row);
    return std::nullopt;
}

// In the order --help shows them.
// clang-format off
constexpr std::array<OptionRow, 7> OPTIONS{{
    {"--json", "", false, "", "", "info and check: one JSON document on standard output", set_switch<&ImageOptions::json>},
    {"--chip", "", true, "a part, as odflash-probe shows it", " PART", "check: judged for this part, named as odflash-probe shows it (SST39SF010, SST(SST39SF010)) or by its id (B5BFh)", set_chip},
    {"--max-lines", "", true, "a number of lines", " N", "diff: show at most N runs (default 20); log: the last N lines (default 3)", set_max_lines},
    {"--fill", "", true, "a byte in hex, 00 to FF", " XX", "to-bin: the byte for offsets no record writes (default 00, as odflash writes them)", set_fill},
    {"--force", "-f", false, "", "", "replace an existing output file; only a regular file is ever replaced, never a device, FIFO, socket, folder or link (OUT - is standard output)", set_switch<&ImageOptions::force>},
    {"--help", "-h", false, "", "", "", answer_standard_option<tools::StandardOption::Help>},
    {"--version", "-V", false, "", "", "", answer_standard_option<tools::StandardOption::Version>},
}};
// clang-format on

const OptionRow* find_option(std::string_view name) {
    // The table's lookup by name goes first, then the short names.
    if (const OptionRow* row = tools::find_option<OptionRow>(OPTIONS, name)) return row;
    for (const OptionRow& row : OPTIONS) {
        // Rows without a short name hold an empty one, which must not match an empty argument.
        if (!row.short_name.empty() && row.short_name == name) return &row;
    }
    return nullptr;
}

// The command and its files against each other and against the options given; empty when they
// fit.
std::string command_problem(const ImageOptions& options) {
    const std::string& command = options.command;
    if (command.empty()) return "no command";
    const bool reads = command == "info" || command == "check";
    const bool pairs = command == "diff" || command == "to-bin" || command == "from-bin";
    const bool log = command == "log";
    // From here on the command is one of the six known, so the tests below need only tell the
    // groups apart.
    if (!reads && !pairs && !log) return "unknown command " + command;
    if (log && options.files.size() != 1) return "log wants one file";
    if (options.max_lines && command != "diff" && !log) return "--max-lines goes with diff and log";
    if (reads && options.files.empty()) return command + " wants at least one FILE";
    if (pairs && options.files.size() != 2) return command + " wants two files";
    if (options.json && !reads) return "--json goes with info and check";
    // The optional tells given from not given, so --fill 00 is refused with diff although its
    // value equals the default.
    if (options.fill && command != "to-bin") return "--fill goes with to-bin";
    if (options.chip != nullptr && command != "check") return "--chip goes with check";
    if (options.force && command != "to-bin" && command != "from-bin") {
        return "--force goes with to-bin and from-bin";
    }
    return {};
}

}  // namespace

// The first argument that is no option is the command, and later ones are files in the order
// given, which matters to the commands that take a pair.
ImageCommand parse_image_command(int argc, const char* const* argv) {
    ImageCommand command;
    ImageOptions& options = command.options;
    bool only_files = false;  // after "--"
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        // "-" is standard output (to-bin's OUT), not an option.
        if (only_files || argument == "-" || !argument.starts_with('-')) {
            // Holds after "--" as well: in "-- diff A B" diff is still the command.
            if (options.command.empty()) {
                options.command = argument;
            } else {
                options.files.emplace_back(argument);
            }
            continue;
        }
        if (argument == "--") {
            // Only the first "--" is swallowed; a second one is taken as a file name.
            only_files = true;
            continue;
        }
        const OptionRow* row = find_option(argument);
        if (row == nullptr) return error("unknown option " + std::string(argument));
        std::string_view value;
        if (row->takes_value) {
            // The next argument is the value even if it looks like an option: "--chip --json"
            // looks for a part named --json and leaves the json switch off.
            if (index + 1 >= argc) return value_wanted(*row);
            value = argv[++index];
        }
        // Any answer from a handler ends the parse, and command_problem() is then never asked.
        if (Answer answer = row->handle(options, *row, value)) return std::move(*answer);
    }
    if (const std::string problem = command_problem(options); !problem.empty()) {
        return error(problem);
    }
    return command;
}

// The synopsis and the commands, then the options from the table: the name and its value in a
// column of 14, the help beside it.
std::string image_usage_text() {
    // The synopsis and command texts are kept by hand, while the option lines follow the table: a
    // new row with a help text lists itself, but its place in the synopsis has to be written here.
    constexpr std::size_t NAME_COLUMN = 14;
    std::string text =
        "Usage: odflash-image info [--json] FILE...\n"
        "       odflash-image check [--json] [--chip PART] FILE...\n"
        "       odflash-image diff [--max-lines N] A B\n"
        "       odflash-image to-bin [--force] [--fill XX] IN.HEX OUT.BIN\n"
        "       odflash-image from-bin [--force] IN.BIN OUT.HEX\n"
        "       odflash-image log [--max-lines N] ODFLASH.LOG\n"
        "       odflash-image --help | --version\n"
        "\n"
        "Reads the drive's banked firmware images (Intel HEX in 64 KiB banks, closed by\n"
        "end-of-bank records 55h) with odflash's own reader, so that every verdict is\n"
        "the update's. Touches no hardware.\n"
        "\n"
        "  info      the banks and the ranges each writes, the identity odflash will\n"
        "            show as AFTER, the checksum it will show, the parts the image fits,\n"
        "            and warnings\n"
        "  check     the same reading in one line: exit 0 only when odflash would write\n"
        "            the image; a malformed file gives FILE:LINE:COLUMN: the problem,\n"
        "            and the code odflash would end with\n"
        "  diff      the byte runs where A and B differ, as bank:offset ranges; either\n"
        "            may be a banked image or a raw dump (a backup, the simulated\n"
        "            drive's --flash file)\n"
        "  to-bin    the bytes odflash writes into the flash, banks in order\n"
        "  from-bin  a raw dump of whole 64 KiB banks made into a banked image that\n"
        "            odflash takes\n"
        "  log       the last runs of the log the programs keep beside their images,\n"
        "            in words, newest last; an update that started and never finished\n"
        "            is said loudly\n"
        "\n";
    for (const OptionRow& row : OPTIONS) {
        // Leaves out --help and --version, whose help is empty; the synopsis names them instead.
        if (row.help.empty()) continue;
        tools::append_option_help(text, row.name, row.value_help, row.help, NAME_COLUMN);
    }
    text +=
        "\n"
        "Names are found as odflash finds them: without regard to case, with \\ or /\n"
        "between folders, and NAME as NAME.HEX.\n"
        "Exit status: 0 good (check: odflash writes it) or equal, 1 bad, refused or\n"
        "different, 2 a usage or I/O problem.\n";
    return text;
}

}  // namespace odflash::image_tool
