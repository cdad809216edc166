/*
 * Turns the odflash-sim command line into a HarnessCommand: options to run with, a listing to
 * print, or an error. One table, OPTIONS, drives both the parse and the help, so a row added there
 * is read and shown alike. For each argument the parse finds the row, settles the value by the
 * row's ValueKind and calls the row's handler, which writes into a shared ParseState or ends the
 * parse with an answer. Positions are checked against each other once the options have been read,
 * since a clash can come from defaults. The list functions at the end print the parts, faults and
 * controllers from the simulator's own tables.
 */
#include "odflash_sim/harness_options.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "odflash_sim/harness_faults.hpp"
#include "option_table/standard_options.hpp"
#include "platform/ascii_text.hpp"
#include "platform/sim/chip_models.hpp"

namespace odflash::sim {

namespace {

constexpr std::size_t MAX_MEMORY_BLOCKS = 64;  // 2 MiB: far more than DOS can give
// A tenth of a second for one access at the most; the bound also lets set_port_cost narrow the
// 64-bit number to 32 bits without loss.
constexpr std::uint32_t MAX_PORT_COST_US = 100'000;
constexpr double MAX_REALTIME_FACTOR = 10'000.0;
constexpr std::size_t PRODUCT_LENGTH = 16;  // INQUIRY bytes 16-31

// The result is cut at 511 characters, which matters where a value typed by the user is put in.
// The arguments go through C varargs, so a std::string is passed as c_str() and a string_view as
// an int length with data() for %.*s.
std::string format(const char* pattern, auto... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

// Decimal, or hexadecimal with 0x.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    // The base is chosen by prefix, with no octal: "0x10" is 16, "010" is read in base 10. "0x"
    // alone is too short for this branch and goes to the decimal reading, where the x is no digit.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return digits_value(text.substr(2), 16);
    }
    return digits_value(text, 10);
}

// Reads a speed factor above 0 and up to MAX_REALTIME_FACTOR; nothing for any other text.
std::optional<double> parse_factor(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be the number, so "2x" is refused at the x. Written as !(value > 0.0),
    // the test also refuses a NaN, which strtod accepts as text and which compares false with
    // everything; an infinity fails the upper bound.
    if (end == nullptr || *end != '\0' || !(value > 0.0) || value > MAX_REALTIME_FACTOR)
        return std::nullopt;
    return value;
}

// Replaces the backslash escapes of --keys and --type-ahead by the bytes they stand for; nothing
// when an escape is unknown or cut short. An empty text is good and gives no keys.
std::optional<std::string> decode_keys(std::string_view text) {
    std::string keys;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            keys.push_back(text[i]);
            continue;
        }
        // Steps onto the character after the backslash; a backslash at the very end has none and
        // refuses the whole text.
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case 'r':
                keys.push_back('\r');
                break;
            case 'n':
                keys.push_back('\n');
                break;
            case 't':
                keys.push_back('\t');
                break;
            case 'e':
                keys.push_back('\x1b');
                break;
            case '\\':
                keys.push_back('\\');
                break;
            case 'x': {
                // Here i stands on the x, and both digits must lie inside the text. For \x41 the
                // size is 4 and i is 1, so i + 2 is 3 and passes; for \x4 the size is 3 and the
                // text is refused.
                if (i + 2 >= text.size()) return std::nullopt;
                const auto code = digits_value(text.substr(i + 1, 2), 16);
                if (!code) return std::nullopt;
                keys.push_back(static_cast<char>(*code));
                // Skips the two digits; the loop's own step then passes the last of them.
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return keys;
}

// The four positions a device can be asked for, in the order a clash names them.
struct PositionOption {
    std::string_view name;
    // A pointer to member, so that set_position and check_positions can go through the four fields
    // by index instead of naming each.
    int HarnessOptions::*field;
};

// The index here is also the index into ParseState::position_given. The names are string literals,
// and check_positions relies on that when it prints them through data() with %s, which needs the
// terminating zero.
constexpr std::array<PositionOption, 4> POSITION_OPTIONS{{
    {"--drive-at", &HarnessOptions::drive_at},
    {"--cdrom-at", &HarnessOptions::cdrom_at},
    {"--disk-at", &HarnessOptions::disk_at},
    {"--busy-at", &HarnessOptions::busy_at},
}};
// Must follow the table's order: check_positions uses it to pick out the one device that may give
// way.
constexpr std::size_t DISK_POSITION = 2;  // --disk-at in POSITION_OPTIONS

// What the options set while they are read.
struct ParseState {
    HarnessOptions options;
    // True for a position asked for on the command line. The value alone cannot tell that:
    // --disk-at 1 leaves the same number as the default, but a disk asked for does not give way.
    std::array<bool, POSITION_OPTIONS.size()> position_given{};
    // Kept apart from the options: the run gets the list in options.faults, while this copy serves
    // the parse and ends with it.
    PcFaults scratch;  // faults are applied here once, to check their names and values
};

// Every refusal of the parse goes through here, so each starts with the program's name and ends
// with the pointer to --help.
HarnessCommand error(const std::string& message) {
    return HarnessCommand::error("odflash-sim: " + message +
                                 "\nodflash-sim --help lists the options.\n");
}

HarnessCommand listing(std::string text) {
    return HarnessCommand::listing(std::move(text));
}

// An option's handler: nothing to read on, or the command that ends the parse (a listing or an
// error).
using Answer = std::optional<HarnessCommand>;
using Handler = Answer (*)(ParseState& state, std::string_view name, const std::string& value);

// The help is handed over as a function, not as a text: it is built from OPTIONS, which stands
// further down and itself names handlers that use PROGRAM.
constexpr tools::ProgramTexts PROGRAM{"odflash-sim", harness_usage_text};

// The option is a template argument because the table holds plain function pointers, which can
// carry no data of their own.
template <tools::StandardOption option>
Answer answer_standard_option(ParseState&, std::string_view, const std::string&) {
    return listing(tools::standard_option_text(PROGRAM, option));
}

// Reads PHASE or PHASE:N. The place is built aside and stored at the end, once the phase and N
// have both passed.
Answer set_power_cut(ParseState& state, std::string_view, const std::string& value) {
    // Without a colon this is npos, and substr(0, npos) then gives the whole value as the phase.
    const std::size_t colon = value.find(':');
    const std::string phase = value.substr(0, colon);
    PowerCutPlace place;
    if (phase == "erase") {
        place.phase = PowerCutPhase::Erase;
    } else if (phase == "program") {
        place.phase = PowerCutPhase::Program;
    } else if (phase == "verify") {
        place.phase = PowerCutPhase::Verify;
        // The read-back is counted in percent, so its default is 0%, the moment it starts.
        place.count = 0;
    } else {
        return error("--power-cut takes erase, program or verify, with :N after it, not '" + value +
                     "'");
    }
    if (colon != std::string::npos) {
        const std::optional<std::uint64_t> count = parse_number(value.substr(colon + 1));
        // The two meanings of N have different ranges: an erase or a program is counted from 1 up
        // to the largest 32-bit number, the read-back goes from 0 to 99. So erase:0 is refused and
        // verify:0 is good, while verify:100 is refused.
        const bool from_one = place.phase != PowerCutPhase::Verify;
        if (!count || *count > (from_one ? 0xFFFF'FFFFu : 99u) || (from_one && *count == 0)) {
            return error("--power-cut " + value + ": N is " +
                         (from_one ? std::string("the erase or program counted from 1")
                                   : std::string("the read-back's percentage, 0 to 99")));
        }
        // The range check above has kept N within 32 bits, so the cast loses nothing.
        place.count = static_cast<std::uint32_t>(*count);
    }
    state.options.power_cut = place;
    return std::nullopt;
}

Answer set_refuse_samples(ParseState& state, std::string_view, const std::string&) {
    state.options.refuse_samples = true;
    return std::nullopt;
}

Answer set_quiet(ParseState& state, std::string_view, const std::string&) {
    state.options.quiet = true;
    return std::nullopt;
}

Answer set_trace_names(ParseState& state, std::string_view, const std::string&) {
    state.options.trace_register_names = true;
    return std::nullopt;
}

Answer set_stats(ParseState& state, std::string_view, const std::string&) {
    state.options.stats = true;
    return std::nullopt;
}

Answer set_realtime(ParseState& state, std::string_view, const std::string& value) {
    // Stored before it is checked; that does no harm, as an error ends the parse and the state is
    // dropped with it. --realtime alone arrives here as "1".
    state.options.realtime_factor = parse_factor(value);
    if (!state.options.realtime_factor) {
        return error("--realtime=FACTOR takes a number above 0 and up to 10000, not '" + value +
                     "'");
    }
    return std::nullopt;
}

// One handler for all the options that are plain file names; the field is a template argument, so
// each instance is a function the table can point to. Empty names do not get this far, as those
// rows are Nonempty.
template <std::string HarnessOptions::*field>
Answer set_path(ParseState& state, std::string_view, const std::string& value) {
    state.options.*field = value;
    return std::nullopt;
}

// Serves all four position options; the name it was called by selects the field. Clashes are left
// to check_positions, because an option still to come may move a device away.
Answer set_position(ParseState& state, std::string_view name, const std::string& value) {
    const auto number = parse_number(value);
    if (!number || *number > 4) {
        return error(std::string(name) + " takes a position 0 to 4 (0: none), not '" + value + "'");
    }
    for (std::size_t i = 0; i < POSITION_OPTIONS.size(); ++i) {
        if (name != POSITION_OPTIONS[i].name) continue;
        // Given twice, an option keeps its last position. Position 0 counts as given too, so
        // --disk-at 0 is a choice and not the default.
        state.options.*(POSITION_OPTIONS[i].field) = static_cast<int>(*number);
        state.position_given[i] = true;
    }
    return std::nullopt;
}

// The part as odflash-probe shows it, in the form --chip takes: "B5BFh" or "B5BF" (device code
// high, maker code low, as the probe reads them) as "BF:B5"; "SST(SST39SF010)" or
// "AMD(AM29F010)/NEX(NX29F010)" as the first part named between its brackets and slashes that
// the simulated drive can carry. Anything else as it is.
std::string chip_as_given(const std::string& value) {
    std::string_view digits = value;
    // Only a text of exactly five characters loses its h: "B5BFh" becomes "B5BF", while a part's
    // name that happens to end in h is left whole.
    if (digits.size() == 5 && (digits.back() == 'h' || digits.back() == 'H'))
        digits.remove_suffix(1);
    // Four hexadecimal digits are two bytes in the probe's order, and the halves change places:
    // "B5BF" gives "BF" from offset 2, then "B5" from offset 0.
    if (digits.size() == 4 && digits_value(digits, 16)) {
        return std::string(digits.substr(2, 2)) + ":" + std::string(digits.substr(0, 2));
    }
    if (value.find_first_of("()/") == std::string::npos) return value;
    // Cuts the text at brackets and slashes. "SST(SST39SF010)" gives "SST", ended at 3 by an
    // opening bracket and so passed over as a maker, then "SST39SF010" from 4 to 14, which is
    // looked up. Between ")" and "/" lies an empty piece, which is skipped.
    for (std::size_t start = 0; start < value.size();) {
        // For the last piece find_first_of gives npos; the minimum turns it into the end of the
        // text, so that end + 1 ends the loop instead of wrapping round to 0.
        const std::size_t end = std::min(value.find_first_of("()/", start), value.size());
        const bool maker = end < value.size() && value[end] == '(';
        const std::string part = value.substr(start, end - start);
        if (!maker && !part.empty() && find_chip_model(part) != nullptr) return part;
        start = end + 1;
    }
    return value;
}

Answer set_chip(ParseState& state, std::string_view, const std::string& given) {
    // Taken before the value is converted or looked up, so the word list is reserved here, as it
    // is for --controller and --fault.
    if (given == "list") return listing(chip_list_text());
    const std::string value = chip_as_given(given);
    if (!chip_model_for(value)) {
        // The message repeats what was typed, not the converted form, so that the user recognises
        // it.
        return error("--chip " + given +
                     ": no such part and no maker:device in hex (--chip list shows the parts)");
    }
    state.options.chip = value;
    return std::nullopt;
}

Answer set_cdrom_product(ParseState& state, std::string_view, const std::string& value) {
    // Counted in bytes, the unit of the INQUIRY field; a longer text is refused rather than cut.
    if (value.size() > PRODUCT_LENGTH) {
        return error(format("--cdrom-product takes at most %zu characters", PRODUCT_LENGTH));
    }
    state.options.cdrom_product = value;
    return std::nullopt;
}

Answer set_controller(ParseState& state, std::string_view, const std::string& value) {
    if (value == "list") return listing(controller_list_text());
    const auto preset = find_pci_preset(value);
    if (!preset) return error("--controller " + value + ": unknown (--controller list shows them)");
    state.options.controller = *preset;
    return std::nullopt;
}

// Splits NAME=VALUE at its first equals sign and checks the fault before it joins the list.
// Repeating the option adds to the list instead of replacing what is there.
Answer add_fault(ParseState& state, std::string_view, const std::string& value) {
    if (value == "list") return listing(fault_list_text());
    FaultSetting setting;
    setting.name = value;
    if (const auto equals = value.find('='); equals != std::string::npos) {
        setting.name = value.substr(0, equals);
        // With no equals sign the value stays empty, which differs from a value of 0: apply_fault
        // is told whether a number was given.
        setting.value = parse_number(std::string_view(value).substr(equals + 1));
        if (!setting.value) {
            return error("--fault " + value + ": the value is a number (decimal or 0x hex)");
        }
    }
    // A trial on the scratch set, which keeps the faults named before this one. An unknown name or
    // a value that does not fit is thus a bad option now and not a surprise in the run.
    if (const std::string problem = apply_fault(state.scratch, setting.name, setting.value);
        !problem.empty()) {
        return error("--fault " + value + ": " + problem);
    }
    state.options.faults.push_back(setting);
    return std::nullopt;
}

Answer set_memory_blocks(ParseState& state, std::string_view, const std::string& value) {
    const auto number = parse_number(value);
    // A count of 0 is good: it gives a PC without free blocks.
    if (!number || *number > MAX_MEMORY_BLOCKS) {
        return error(format("--memory-blocks takes a count 0 to %zu, not '%s'", MAX_MEMORY_BLOCKS,
                            value.c_str()));
    }
    state.options.memory_blocks = static_cast<std::size_t>(*number);
    return std::nullopt;
}

Answer set_keys(ParseState& state, std::string_view, const std::string& value) {
    const auto keys = decode_keys(value);
    if (!keys) {
        return error("--keys " + value + ": a backslash starts \\r, \\n, \\t, \\e, \\\\ or \\xHH");
    }
    state.options.keys = *keys;
    return std::nullopt;
}

Answer set_confirm(ParseState& state, std::string_view, const std::string&) {
    state.options.confirm = true;
    return std::nullopt;
}

Answer set_type_ahead(ParseState& state, std::string_view, const std::string& value) {
    const auto keys = decode_keys(value);
    if (!keys) {
        return error("--type-ahead " + value +
                     ": a backslash starts \\r, \\n, \\t, \\e, \\\\ or \\xHH");
    }
    state.options.type_ahead = *keys;
    return std::nullopt;
}

Answer set_port_cost(ParseState& state, std::string_view, const std::string& value) {
    const auto number = parse_number(value);
    if (!number || *number > MAX_PORT_COST_US) {
        return error(format("--port-cost-us takes 0 to %u microseconds, not '%s'",
                            static_cast<unsigned>(MAX_PORT_COST_US), value.c_str()));
    }
    state.options.port_cost_us = static_cast<std::uint32_t>(*number);
    return std::nullopt;
}

Answer set_seed(ParseState& state, std::string_view, const std::string& value) {
    const auto number = parse_number(value);
    if (!number) return error("--seed takes a number (decimal or 0x hex), not '" + value + "'");
    state.options.seed = *number;
    return std::nullopt;
}

Answer set_timing(ParseState& state, std::string_view, const std::string& value) {
    if (value == "typical") {
        state.options.timing = TimingProfile::Typical;
    } else if (value == "max") {
        state.options.timing = TimingProfile::Maximum;
    } else {
        return error("--timing takes typical or max, not '" + value + "'");
    }
    return std::nullopt;
}

// The names are checked against SIMULATED_PROGRAMS, but the error message spells them out, so a
// change to that list needs one here too.
Answer set_program(ParseState& state, std::string_view, const std::string& value) {
    for (const std::string_view program : SIMULATED_PROGRAMS) {
        if (program == value) {
            state.options.program = value;
            return std::nullopt;
        }
    }
    return error("--program " + value +
                 ": not one of odflash, odflash-probe, odflash-backup, odflash-verify");
}

// How an option takes its value: "--name=value" or the next argument, which is taken whatever it
// looks like.
enum class ValueKind : std::uint8_t {
    None,      // a switch: "--name=value" is refused
    Inline,    // only as "--name=value"; alone, the value is 1 (--realtime: the wall clock's pace)
    Required,  // a missing value is refused with `needs`
    Nonempty,  // as Required, and an empty value is missing too
};

// harness_usage_text goes by the titles in HELP_SECTIONS, so a section added here needs a title
// there, or its options are parsed but not shown.
enum class HelpSection : std::uint8_t { Showing, Pc, Program };

struct HelpSectionTitle {
    HelpSection section;
    std::string_view title;
};

// clang-format off
constexpr std::array<HelpSectionTitle, 3> HELP_SECTIONS{{
    {HelpSection::Showing, "Showing the run:"},
    {HelpSection::Pc, "The PC (positions: 1 primary master, 2 primary slave, 3 secondary master,\n4 secondary slave, 0 none; the default hard disk gives way to a device asked\nfor):"},
    {HelpSection::Program, "The program:"},
}};
// clang-format on

// One option: how it is read, what it does and how --help shows it. A help text of several lines
// has them separated by '\n'.
struct OptionRow {
    // With its two dashes and without a value, as the parse cuts it from the argument.
    std::string_view name;
    ValueKind kind;
    // Read for Required and Nonempty rows; the other kinds cannot miss a value and leave it empty.
    std::string_view needs;       // the end of "NAME needs ..." for a missing value
    std::string_view value_help;  // what --help shows after the name
    HelpSection section;
    std::string_view help;
    // Called once the value meets the row's kind. A switch gets an empty value, and a Required row
    // may get one too, so a handler of that kind must cope with it.
    Handler handle;
};

// In the order --help shows them.
// clang-format off
constexpr std::array<OptionRow, 29> OPTIONS{{
    {"--screen", ValueKind::Nonempty, "a file name", " FILE", HelpSection::Showing, "the final screen as 25 lines of UTF-8 text", set_path<&HarnessOptions::screen_path>},
    {"--screen-bin", ValueKind::Nonempty, "a file name", " FILE", HelpSection::Showing, "the final screen as the 4000-byte cell dump", set_path<&HarnessOptions::screen_bin_path>},
    {"--screenshot", ValueKind::Nonempty, "a file name", " FILE.png", HelpSection::Showing, "the final screen as a 720x400 PNG", set_path<&HarnessOptions::screenshot_path>},
    {"--quiet", ValueKind::None, "", "", HelpSection::Showing, "no painting on the terminal", set_quiet},
    {"--realtime", ValueKind::Inline, "", "[=FACTOR]", HelpSection::Showing, "pace the virtual clock to the wall clock (FACTOR times faster)", set_realtime},
    {"--trace", ValueKind::Nonempty, "a file name", " FILE", HelpSection::Showing, "every port access, pause and BIOS call, one a line", set_path<&HarnessOptions::trace_path>},
    {"--trace-names", ValueKind::None, "", "", HelpSection::Showing, "the trace names the IDE register of each access, as QEMU's IDE\nmodel does (out8 1f6 a0 (Device/Head))", set_trace_names},
    {"--stats", ValueKind::None, "", "", HelpSection::Showing, "one JSON line on standard error at the end", set_stats},
    {"--drive-at", ValueKind::Required, "a position 0 to 4", " N", HelpSection::Pc, "the drive under update (default 3)", set_position},
    {"--chip", ValueKind::Required, "a part name, maker:device in hex, or list", " NAME|MM:DD|list", HelpSection::Pc, "the drive's flash part, or unknown ids in hex (default SST39SF010); names and ids as odflash-probe shows them are taken too (SST(SST39SF010), B5BFh)", set_chip},
    {"--flash", ValueKind::Nonempty, "a file name", " FILE", HelpSection::Pc, "the drive's flash content, raw bytes or a banked image (a backup),\nloaded at the start and written back in the same form at the end\nof every run; a missing file is a new drive (FILE.HEX: a banked image); a banked image shorter than the part leaves the rest erased", set_path<&HarnessOptions::flash_path>},
    {"--cdrom-at", ValueKind::Required, "a position 0 to 4", " N", HelpSection::Pc, "a CD drive of another model (default none)", set_position},
    {"--cdrom-product", ValueKind::Nonempty, "a text", " TEXT", HelpSection::Pc, "its INQUIRY product text", set_cdrom_product},
    {"--disk-at", ValueKind::Required, "a position 0 to 4", " N", HelpSection::Pc, "an ATA hard disk (default 1)", set_position},
    {"--busy-at", ValueKind::Required, "a position 0 to 4", " N", HelpSection::Pc, "a device that stays busy (default none)", set_position},
    {"--controller", ValueKind::Required, "a name or list", " NAME|list", HelpSection::Pc, "the PCI IDE controller (default sis5513)", set_controller},
    {"--fault", ValueKind::Nonempty, "NAME[=VALUE] or list", " NAME[=VALUE]|list", HelpSection::Pc, "a fault to inject; repeatable", add_fault},
    {"--memory-blocks", ValueKind::Required, "a count", " N", HelpSection::Pc, "32 KiB blocks of free memory (default 16)", set_memory_blocks},
    {"--keys", ValueKind::Required, "a text", " TEXT", HelpSection::Pc, "keystrokes waiting at the start (\\r \\n \\t \\e \\\\ \\xHH)", set_keys},
    {"--confirm", ValueKind::None, "", "", HelpSection::Pc, "the update asks before its first erase, as the real odflash does;\nthe keys of --keys are typed at the question (Y writes)", set_confirm},
    {"--type-ahead", ValueKind::Required, "a text", " TEXT", HelpSection::Pc, "keystrokes typed just before the question, which must not answer it", set_type_ahead},
    {"--port-cost-us", ValueKind::Required, "a number of microseconds", " N", HelpSection::Pc, "virtual microseconds per port access (default 1)", set_port_cost},
    {"--timing", ValueKind::Required, "typical or max", " typical|max", HelpSection::Pc, "the chip's busy times from its data sheet (default typical)", set_timing},
    {"--power-cut", ValueKind::Required, "erase, program or verify with an optional :N", " PHASE[:N]", HelpSection::Pc, "switch the PC off during the flash part's N-th erase (erase:N, N from 1) or N-th program (program:N), or during the update's read-back of what it wrote once it shows N% (verify:N); without :N the first, or 0%; exit 130, the flash file keeps what the cut left", set_power_cut},
    {"--refuse-samples", ValueKind::None, "", "", HelpSection::Pc, "generated sample images refused before any erase, as the real odflash does", set_refuse_samples},
    {"--seed", ValueKind::Required, "a number", " N", HelpSection::Pc, "the seed of the chip's random faults and cut-off operations", set_seed},
    {"--program", ValueKind::Required, "a program name", " NAME", HelpSection::Program, "the program run in place of the update: odflash-probe,\nodflash-backup or odflash-verify (default odflash)", set_program},
    {"--help", ValueKind::None, "", "", HelpSection::Program, "these lines", answer_standard_option<tools::StandardOption::Help>},
    {"--version", ValueKind::None, "", "", HelpSection::Program, "the version of odflash-sim", answer_standard_option<tools::StandardOption::Version>},
}};
// clang-format on

// Each device needs a position of its own. The default hard disk yields to a device asked for on
// its position (--drive-at 1 takes its place); the drive under update never leaves the PC
// unasked, so a clash with its default position is an error that says so.
std::string check_positions(ParseState& state) {
    HarnessOptions& options = state.options;
    // A hard disk asked for by name is left where it is, and a clash with it is then reported
    // below.
    if (!state.position_given[DISK_POSITION]) {
        for (std::size_t j = 0; j < POSITION_OPTIONS.size(); ++j) {
            // With --drive-at 1 the drive is given and stands on the disk's default 1, so the disk
            // goes to 0, out of the PC. A device that merely has its default there does not drive
            // the disk out.
            if (j != DISK_POSITION && state.position_given[j] &&
                options.*(POSITION_OPTIONS[j].field) == options.disk_at) {
                options.disk_at = 0;
            }
        }
    }
    // Each pair is looked at once, and 0 is no clash, since any number of devices may be absent.
    // With --cdrom-at 3 and the drive left at its default 3, the message reads "--drive-at (by
    // default) and --cdrom-at both ask for position 3".
    for (std::size_t i = 0; i < POSITION_OPTIONS.size(); ++i) {
        for (std::size_t j = i + 1; j < POSITION_OPTIONS.size(); ++j) {
            const int a = options.*(POSITION_OPTIONS[i].field);
            if (a != 0 && a == options.*(POSITION_OPTIONS[j].field)) {
                return format(
                    "%s%s and %s%s both ask for position %d", POSITION_OPTIONS[i].name.data(),
                    state.position_given[i] ? "" : " (by default)", POSITION_OPTIONS[j].name.data(),
                    state.position_given[j] ? "" : " (by default)", a);
            }
        }
    }
    return {};
}

// Reads the arguments from left to right and stops at the first answer, so --help before a bad
// option still shows the help, and after one it is not reached.
HarnessCommand parse(int argc, const char* const* argv) {
    ParseState state;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        // What follows goes to the simulated program untouched, even where it looks like an option
        // of this one.
        if (argument == "--") {
            for (int i = index + 1; i < argc; ++i)
                state.options.tool_arguments.emplace_back(argv[i]);
            break;
        }
        if (argument.rfind("--", 0) != 0) {
            return error("'" + argument + "' is no option; the tool's arguments follow --");
        }
        // The first equals sign divides name and value, so a value may hold more of them:
        // --fault=NAME=5 gives --fault the value NAME=5.
        const std::size_t equals = argument.find('=');
        const bool has_inline_value = equals != std::string::npos;
        const std::string name = argument.substr(0, equals);
        const OptionRow* row = tools::find_option<OptionRow>(OPTIONS, name);
        if (row == nullptr) return error("unknown option " + name);

        std::string value = has_inline_value ? argument.substr(equals + 1) : std::string();
        switch (row->kind) {
            case ValueKind::None:
                if (has_inline_value) return error(name + " takes no value");
                break;
            case ValueKind::Inline:
                // The next argument is not looked at: in "--realtime 2" the factor is 1, and the 2
                // is then refused as no option.
                if (!has_inline_value) value = "1";
                break;
            case ValueKind::Required:
            case ValueKind::Nonempty:
                if (!has_inline_value) {
                    if (index + 1 >= argc) return error(name + " needs " + std::string(row->needs));
                    // Moves past the argument it takes, so the loop does not read it again as an
                    // option; after --keys even "--" is the value.
                    value = argv[++index];
                }
                // Catches both "--screen=" and an empty argument after --screen.
                if (row->kind == ValueKind::Nonempty && value.empty()) {
                    return error(name + " needs " + std::string(row->needs));
                }
                break;
        }
        if (Answer answer = row->handle(state, name, value)) return std::move(*answer);
    }
    // After the loop, so that the order of the options does not matter: a disk asked for late
    // still counts as asked for.
    if (const std::string clash = check_positions(state); !clash.empty()) return error(clash);
    HarnessCommand command;
    command.options = std::move(state.options);
    return command;
}

std::string_view family_title(FaultFamily family) {
    switch (family) {
        case FaultFamily::Machine:
            return "The PC";
        case FaultFamily::Drive:
            return "The drive";
        case FaultFamily::Chip:
            return "The drive's flash chip";
    }
    // For a value outside the enumerators; the switch has no default, so that a compiler can warn
    // when a new family lacks its title.
    return "";
}

std::string_view method_name(const ChipModel& model) {
    return model.program_method == ProgramMethod::PageWrite ? "page write" : "byte program";
}

}  // namespace

HarnessCommand parse_harness_command(int argc, const char* const* argv) {
    return parse(argc, argv);
}

// The synopsis, then each section's options from the table: the name and its value in a column
// of 22, the help beside it, further lines of the help under the first.
std::string harness_usage_text() {
    constexpr std::size_t NAME_COLUMN = 22;
    std::string text =
        "usage: odflash-sim [options] -- NAME [position]\n"
        "       odflash-sim [options] --program odflash-probe -- [position]\n"
        "       odflash-sim [options] --program odflash-backup -- NAME [position]\n"
        "       odflash-sim [options] --program odflash-verify -- NAME [position]\n"
        "Runs the update tool, or with --program one of the programs that read the drive\n"
        "back, in a simulated PC that holds the drive, its flash chip and a PCI IDE\n"
        "controller. What follows -- is the program's own command line.\n";
    for (const HelpSectionTitle& section : HELP_SECTIONS) {
        text.append("\n").append(section.title).append("\n");
        for (const OptionRow& row : OPTIONS) {
            // The table is walked once for each section, so options keep the table's order within
            // a section even if rows of different sections were mixed.
            if (row.section != section.section) continue;
            tools::append_option_help(text, row.name, row.value_help, row.help, NAME_COLUMN);
        }
    }
    text +=
        "\n"
        "At the keyboard: keys typed during a run are read and thrown away, as odflash\n"
        "does, and the terminal is put back afterwards. Ctrl+C is no such key: it\n"
        "switches the simulated PC off where it stands, a power cut (so do SIGINT,\n"
        "SIGTERM and SIGHUP): the flash file keeps what the cut left, the last screen\n"
        "stays, exit status 130.\n"
        "\nExit status: the tool's, 130 after a power cut, or 2 for a bad option.\n";
    return text;
}

// clang-format off
std::string chip_list_text() {
    std::string text = "Flash parts the simulated drive can carry (--chip NAME or --chip MM:DD):\n";
    text += format("  %-12s %-12s %-5s %-7s %-12s %s\n", "part", "alias", "ids", "size", "programming",
                   "erase blocks");
    for (const ChipModel& model : chip_models()) {
        std::string blocks;
        // Joins the part's blocks with commas: 32 sectors of 4096 bytes show as "32x4K", one boot
        // sector of 16384 bytes as "16K boot". A size that is no whole number of KiB, such as 128,
        // is given in bytes without the K.
        for (const ChipBlock& block : model.blocks) {
            if (!blocks.empty()) blocks += ", ";
            if (block.sector_count > 1) blocks += format("%ux", static_cast<unsigned>(block.sector_count));
            blocks += block.sector_size % 1024 == 0
                          ? format("%uK", static_cast<unsigned>(block.sector_size / 1024))
                          : format("%u", static_cast<unsigned>(block.sector_size));
            if (block.kind == BlockKind::Boot) blocks += " boot";
            if (block.kind == BlockKind::Parameter) blocks += " param";
        }
        // Name and alias are string_views, which need not end in a zero, so each goes in with its
        // length as the precision. The widths match those of the heading line above; a change to
        // one needs the other.
        text += format("  %-12.*s %-12.*s %02x:%02x %4uK   %-12.*s %s\n", static_cast<int>(model.name.size()),
                       model.name.data(), static_cast<int>(model.alias.size()), model.alias.data(),
                       model.maker_id, model.device_id, static_cast<unsigned>(model.size_bytes / 1024),
                       static_cast<int>(method_name(model).size()), method_name(model).data(), blocks.c_str());
    }
    text += "Ids no part has (for example --chip 01:ff) give an unknown part that writes 128-byte "
            "pages like the W29EE011;\nUNKNOWN_BYTE is an unknown part that needs erasing and byte "
            "programming like the SST39SF010.\n";
    return text;
}
// clang-format on

// clang-format off
std::string fault_list_text() {
    std::string text = "Faults (--fault NAME or --fault NAME=VALUE, repeatable; values decimal or 0x hex):\n";
    FaultFamily family{};
    // Needed beside family, whose starting value is the first enumerator, Machine: without it the
    // machine's faults would get no heading.
    bool first = true;
    for (const FaultInfo& fault : all_faults()) {
        // A heading is written where the family changes, which gives one for each family because
        // all_faults lists them family by family.
        if (first || fault.family != family) {
            text += format("%s%.*s:\n", first ? "" : "\n", static_cast<int>(family_title(fault.family).size()),
                           family_title(fault.family).data());
            family = fault.family;
            first = false;
        }
        // Name and suffix are joined first, so that the column of 32 is measured over both and the
        // help texts line up.
        const std::string shown = std::string(fault.name) + (fault.takes_value ? "[=VALUE]" : "");
        text += format("  %-32s %.*s\n", shown.c_str(), static_cast<int>(fault.help.size()), fault.help.data());
    }
    return text;
}
// clang-format on

std::string controller_list_text() {
    std::string text = "PCI IDE controllers (--controller NAME):\n";
    for (const PciPresetInfo& info : pci_presets()) {
        text += format("  %-8.*s %.*s\n", static_cast<int>(info.name.size()), info.name.data(),
                       static_cast<int>(info.description.size()), info.description.data());
    }
    return text;
}

}  // namespace odflash::sim
