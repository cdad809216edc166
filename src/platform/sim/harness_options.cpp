/*
 * Turns the simulator's command line into either a set of options, a text to print or an error
 * message. One Parser walks the arguments from left to right, checks each value as it meets it and
 * returns at the first error or listing request, so later arguments are then not looked at. Device
 * positions are compared only after the walk, because defaults and the order of options both
 * matter there. The rest builds the help and list texts, mostly from the same tables of chips,
 * faults and controllers that the values are checked against.
 */
#include "platform/sim/harness_options.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/sim/chip_models.hpp"
#include "platform/sim/harness_faults.hpp"

namespace odflash::sim {

namespace {

constexpr std::size_t MAX_MEMORY_BLOCKS = 64;  // 2 MiB: far more than DOS can give
constexpr std::uint32_t MAX_PORT_COST_US = 100'000;
constexpr double MAX_REALTIME_FACTOR = 10'000.0;
constexpr std::size_t PRODUCT_LENGTH = 16;  // INQUIRY bytes 16-31

// snprintf cuts the result at 511 characters, so text of unlimited length is better joined with +
// than passed through here. Arguments go through C varargs: strings must be passed as char
// pointers and integers must match the pattern's types.
std::string format(const char* pattern, auto... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, pattern, args...);
    return buffer;
}

// Decimal, or hexadecimal with 0x.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int base = 10;
    // The size test leaves a bare "0x" in base 10, where the 'x' is refused as a digit. Signs and
    // blanks are refused in the same way, so "-1" gives no number.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // Tests for overflow before it can happen by turning the next step around. With value
        // 1844674407370955161 in base 10, a digit 5 passes and gives the largest 64-bit number,
        // while a digit 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (~std::uint64_t{0} - static_cast<std::uint64_t>(digit)) /
                        static_cast<std::uint64_t>(base)) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::optional<double> parse_factor(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end pointer must reach the terminator, so "2x" fails. Writing the lower bound as !(value
    // > 0.0) also catches NaN, for which every ordering comparison is false; infinity fails the
    // upper bound.
    if (end == nullptr || *end != '\0' || !(value > 0.0) || value > MAX_REALTIME_FACTOR)
        return std::nullopt;
    return value;
}

// Returns -1 for anything but a hex digit, which lets decode_keys() treat a bad digit and a
// missing one alike.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Ordinary characters are copied as they are; a backslash consumes at least one more character. An
// unknown or unfinished escape makes the whole text invalid instead of being passed on literally.
// Empty text is valid and gives no keys.
std::optional<std::string> decode_keys(std::string_view text) {
    std::string keys;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            keys.push_back(text[i]);
            continue;
        }
        // Steps onto the character after the backslash; a backslash at the very end has none.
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
                // Exactly two digits are needed, and both indexes are checked before the text is
                // read. "\x41" gives 4 * 16 + 1 = 65, the letter A; a further digit after it is an
                // ordinary key.
                const int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
                if (high < 0 || low < 0) return std::nullopt;
                keys.push_back(static_cast<char>(high * 16 + low));
                // Skips the two digits only; the loop's own increment moves past the second one.
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return keys;
}

// Ties an option's name to the field it sets, so that parsing and the clash check can share one
// loop over the table.
struct PositionOption {
    const char* name;
    int HarnessOptions::*field;
};

// The order counts: position_given_ is indexed in parallel, and check_positions() finds the hard
// disk by its index 2. A new row needs the array sizes changed, and also its name in the condition
// in parse() that leads to this table.
constexpr std::array<PositionOption, 4> POSITION_OPTIONS{{
    {"--drive-at", &HarnessOptions::drive_at},
    {"--cdrom-at", &HarnessOptions::cdrom_at},
    {"--disk-at", &HarnessOptions::disk_at},
    {"--busy-at", &HarnessOptions::busy_at},
}};

// Holds the state of one walk over the arguments. It serves a single parse() call, since that call
// advances index_ and moves the collected command out at the end.
class Parser {
  public:
    Parser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}
    HarnessCommand parse();

  private:
    // The value of the option at index_: "--name=value" or the next argument.
    bool take_value(std::string_view name, std::string& value);
    HarnessCommand error(std::string message) const;
    HarnessCommand listing(std::string text) const;
    std::string check_positions();

    int argc_;
    const char* const* argv_;
    // Starts at 1 to step over the program name.
    int index_ = 1;
    std::string inline_value_;
    bool has_inline_value_ = false;
    HarnessCommand command_;
    // Tells a position the user asked for from a default of the same value, which
    // check_positions() treats differently.
    std::array<bool, 4> position_given_{};
};

// Takes the inline value if there is one, even an empty one, and otherwise advances index_ so that
// the main loop does not see the value as an option. The next argument is taken whatever it looks
// like: in "--screen --quiet" the file name is "--quiet". Returns false only when no argument is
// left.
bool Parser::take_value(std::string_view, std::string& value) {
    if (has_inline_value_) {
        value = inline_value_;
        return true;
    }
    if (index_ + 1 >= argc_) return false;
    value = argv_[++index_];
    return true;
}

// Builds a fresh result, so options collected before the error do not reach the caller.
HarnessCommand Parser::error(std::string message) const {
    HarnessCommand result;
    result.kind = HarnessCommand::Kind::Error;
    result.text = "odflash-sim: " + message + "\nodflash-sim --help lists the options.\n";
    return result;
}

HarnessCommand Parser::listing(std::string text) const {
    HarnessCommand result;
    result.kind = HarnessCommand::Kind::Listing;
    result.text = std::move(text);
    return result;
}

// Each device needs a position of its own. The default hard disk yields to a device asked for on
// its position (--drive-at 1 takes its place); the drive under update never leaves the PC
// unasked, so a clash with its default position is an error that says so.
std::string Parser::check_positions() {
    HarnessOptions& options = command_.options;
    constexpr std::size_t DISK = 2;  // index of --disk-at in POSITION_OPTIONS
    // Only a default disk position gives way, and only to a position that was given. With the disk
    // at its default 1, "--drive-at 1" sets disk_at to 0, while "--drive-at 1 --disk-at 1" leaves
    // both in place for the clash check below.
    if (!position_given_[DISK]) {
        for (std::size_t j = 0; j < POSITION_OPTIONS.size(); ++j) {
            if (j != DISK && position_given_[j] &&
                options.*(POSITION_OPTIONS[j].field) == options.disk_at) {
                options.disk_at = 0;
            }
        }
    }
    // Compares each pair once and reports the first clash. This has to follow the step above, or a
    // default disk that should give way would count as a clash.
    for (std::size_t i = 0; i < POSITION_OPTIONS.size(); ++i) {
        for (std::size_t j = i + 1; j < POSITION_OPTIONS.size(); ++j) {
            const int a = options.*(POSITION_OPTIONS[i].field);
            // Position 0 means no device, so several devices may share it. With the drive at its
            // default 3, "--cdrom-at 3" gives "--drive-at (by default) and --cdrom-at both ask for
            // position 3".
            if (a != 0 && a == options.*(POSITION_OPTIONS[j].field)) {
                return format("%s%s and %s%s both ask for position %d", POSITION_OPTIONS[i].name,
                              position_given_[i] ? "" : " (by default)", POSITION_OPTIONS[j].name,
                              position_given_[j] ? "" : " (by default)", a);
            }
        }
    }
    return {};
}

// Each pass handles one option and, through take_value(), perhaps the argument after it. A
// repeated option overwrites its earlier value, except for faults, which add up.
HarnessCommand Parser::parse() {
    HarnessOptions& options = command_.options;
    PcFaults scratch;  // faults are applied here once, to check their names and values
    for (; index_ < argc_; ++index_) {
        const std::string argument = argv_[index_];
        // Everything after the separator goes to the tool unchanged, even words that look like
        // simulator options.
        if (argument == "--") {
            for (int i = index_ + 1; i < argc_; ++i) options.tool_arguments.emplace_back(argv_[i]);
            break;
        }
        if (argument.rfind("--", 0) != 0) {
            return error("'" + argument + "' is no option; the tool's arguments follow --");
        }
        std::string name = argument;
        // Must be cleared for each option, or a value from an earlier "--name=value" would be
        // taken for this one.
        has_inline_value_ = false;
        // Splits at the first '=' only, so "--fault=NAME=5" gives the option "--fault" with the
        // value "NAME=5".
        if (const auto equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            inline_value_ = argument.substr(equals + 1);
            has_inline_value_ = true;
        }
        // Sets a switch, or returns false if it was written with a value, as in "--quiet=1".
        auto flag = [&](bool& field) {
            if (has_inline_value_) return false;
            field = true;
            return true;
        };
        std::string value;
        auto needs_value = [&]() -> bool { return take_value(name, value); };

        // clang-format off
        if (name == "--help" || name == "-h") {
            // Returns at once, so position clashes and mistakes further along the line go
            // unreported.
            return listing(harness_usage_text());
        } else if (name == "--quiet" || name == "--stats") {
            if (!flag(name == "--quiet" ? options.quiet : options.stats)) {
                return error(name + " takes no value");
            }
        } else if (name == "--realtime") {
            // The factor is optional and therefore read only from the inline form. In "--realtime
            // 2" the 2 is not consumed, and the next pass refuses it as no option.
            options.realtime_factor = 1.0;
            if (has_inline_value_) {
                options.realtime_factor = parse_factor(inline_value_);
                if (!options.realtime_factor) {
                    return error("--realtime=FACTOR takes a number above 0 and up to 10000, not '" +
                                 inline_value_ + "'");
                }
            }
        } else if (name == "--screen" || name == "--screen-bin" || name == "--screenshot" ||
                   name == "--flash" || name == "--trace") {
            if (!needs_value() || value.empty()) return error(name + " needs a file name");
            // Binds to the member itself, so the assignment below writes into options. The last
            // branch stands for --trace: a name added to the condition above needs its own branch
            // here, or its file name would land in trace_path.
            std::string& field = name == "--screen"       ? options.screen_path
                                 : name == "--screen-bin" ? options.screen_bin_path
                                 : name == "--screenshot" ? options.screenshot_path
                                 : name == "--flash"      ? options.flash_path
                                                          : options.trace_path;
            field = value;
        } else if (name == "--drive-at" || name == "--cdrom-at" || name == "--disk-at" ||
                   name == "--busy-at") {
            if (!needs_value()) return error(name + " needs a position 0 to 4");
            const auto number = parse_number(value);
            // The range is checked on the 64-bit number, before the cast to int could change a
            // large value into one that looks valid.
            if (!number || *number > 4) {
                return error(name + " takes a position 0 to 4 (0: none), not '" + value + "'");
            }
            for (std::size_t i = 0; i < POSITION_OPTIONS.size(); ++i) {
                if (name == POSITION_OPTIONS[i].name) {
                    options.*(POSITION_OPTIONS[i].field) = static_cast<int>(*number);
                    position_given_[i] = true;
                }
            }
        } else if (name == "--chip") {
            if (!needs_value()) return error("--chip needs a part name, maker:device in hex, or list");
            // "list" is tested before the lookup and is thus reserved as a value; --controller and
            // --fault do the same.
            if (value == "list") return listing(chip_list_text());
            // The lookup here only checks the name. The text itself is stored, so whoever uses
            // options.chip has to look up the model again.
            if (!chip_model_for(value)) {
                return error("--chip " + value + ": no such part and no maker:device in hex (--chip list shows the parts)");
            }
            options.chip = value;
        } else if (name == "--cdrom-product") {
            if (!needs_value() || value.empty()) return error("--cdrom-product needs a text");
            if (value.size() > PRODUCT_LENGTH) {
                return error(format("--cdrom-product takes at most %zu characters", PRODUCT_LENGTH));
            }
            options.cdrom_product = value;
        } else if (name == "--controller") {
            if (!needs_value()) return error("--controller needs a name or list");
            if (value == "list") return listing(controller_list_text());
            const auto preset = find_pci_preset(value);
            if (!preset) return error("--controller " + value + ": unknown (--controller list shows them)");
            options.controller = *preset;
        } else if (name == "--fault") {
            if (!needs_value() || value.empty()) return error("--fault needs NAME[=VALUE] or list");
            if (value == "list") return listing(fault_list_text());
            FaultSetting setting;
            setting.name = value;
            if (const auto equals = value.find('='); equals != std::string::npos) {
                // Without '=' the setting keeps no value, and apply_fault() judges whether that
                // will do. "NAME=" is an error here, as an empty text is no number.
                setting.name = value.substr(0, equals);
                setting.value = parse_number(value.substr(equals + 1));
                if (!setting.value) {
                    return error("--fault " + value + ": the value is a number (decimal or 0x hex)");
                }
            }
            // All faults of the command line go into the same scratch object, one after another.
            // The real ones are not applied here: the checked settings are only listed in
            // options.faults, in the order given.
            if (const std::string problem = apply_fault(scratch, setting.name, setting.value); !problem.empty()) {
                return error("--fault " + value + ": " + problem);
            }
            options.faults.push_back(setting);
        } else if (name == "--memory-blocks") {
            if (!needs_value()) return error("--memory-blocks needs a count");
            const auto number = parse_number(value);
            // Checked before the cast, which could drop high bits where size_t is narrower than 64
            // bits.
            if (!number || *number > MAX_MEMORY_BLOCKS) {
                return error(format("--memory-blocks takes a count 0 to %zu, not '%s'", MAX_MEMORY_BLOCKS,
                                    value.c_str()));
            }
            options.memory_blocks = static_cast<std::size_t>(*number);
        } else if (name == "--keys") {
            if (!needs_value()) return error("--keys needs a text");
            const auto keys = decode_keys(value);
            if (!keys) return error("--keys " + value + ": a backslash starts \\r, \\n, \\t, \\e, \\\\ or \\xHH");
            options.keys = *keys;
        } else if (name == "--port-cost-us") {
            if (!needs_value()) return error("--port-cost-us needs a number of microseconds");
            const auto number = parse_number(value);
            if (!number || *number > MAX_PORT_COST_US) {
                return error(format("--port-cost-us takes 0 to %u microseconds, not '%s'",
                                    static_cast<unsigned>(MAX_PORT_COST_US), value.c_str()));
            }
            options.port_cost_us = static_cast<std::uint32_t>(*number);
        } else if (name == "--seed") {
            if (!needs_value()) return error("--seed needs a number");
            const auto number = parse_number(value);
            if (!number) return error("--seed takes a number (decimal or 0x hex), not '" + value + "'");
            options.seed = *number;
        } else if (name == "--timing") {
            if (!needs_value()) return error("--timing needs typical or max");
            if (value == "typical") options.timing = TimingProfile::Typical;
            else if (value == "max") options.timing = TimingProfile::Maximum;
            else return error("--timing takes typical or max, not '" + value + "'");
        } else {
            return error("unknown option " + name);
        }
    }
    // Runs after the loop because a later option can still move a device: "--cdrom-at 3 --drive-at
    // 4" is valid although 3 is the drive's default.
    if (const std::string clash = check_positions(); !clash.empty()) return error(clash);
    return std::move(command_);
}
// clang-format on

std::string_view family_title(FaultFamily family) {
    // Has no default case, so compilers that check enum switches can point out a new family that
    // lacks a title.
    switch (family) {
        case FaultFamily::Machine:
            return "The PC";
        case FaultFamily::Drive:
            return "The drive";
        case FaultFamily::Chip:
            return "The drive's flash chip";
    }
    return "";
}

// Any method other than page write is shown as byte program, so a third method needs a case here.
// The view covers a string literal and stays valid after the call.
std::string_view method_name(const ChipModel& model) {
    return model.program_method == ProgramMethod::PageWrite ? "page write" : "byte program";
}

}  // namespace

// Each call uses a new Parser, so nothing carries over from one command line to the next.
HarnessCommand parse_harness_command(int argc, const char* const* argv) {
    return Parser(argc, argv).parse();
}

// clang-format off
std::string harness_usage_text() {
    // Names, defaults and ranges are written out by hand here and do not follow the parser or
    // HarnessOptions; a change there has to be repeated in this text.
    return "usage: odflash-sim [options] -- NAME [position]\n"
           "Runs the update tool in a simulated PC that holds the drive, its flash chip and a PCI\n"
           "IDE controller. NAME [position] is the tool's own command line.\n"
           "\n"
           "Showing the run:\n"
           "  --screen FILE          the final screen as 25 lines of UTF-8 text\n"
           "  --screen-bin FILE      the final screen as the 4000-byte cell dump\n"
           "  --screenshot FILE.png  the final screen as a 720x400 PNG\n"
           "  --quiet                no painting on the terminal\n"
           "  --realtime[=FACTOR]    pace the virtual clock to the wall clock (FACTOR times faster)\n"
           "  --trace FILE           every port access, pause and BIOS call, one a line\n"
           "  --stats                one JSON line on standard error at the end\n"
           "\n"
           "The PC (positions: 1 primary master, 2 primary slave, 3 secondary master,\n"
           "4 secondary slave, 0 none; the default hard disk gives way to a device asked for):\n"
           "  --drive-at N           the drive under update (default 3)\n"
           "  --chip NAME|MM:DD|list the drive's flash part, or unknown ids in hex (default SST39SF010)\n"
           "  --flash FILE           the drive's flash content, loaded at the start and written back\n"
           "                         at the end of every run; a missing file is a new drive\n"
           "  --cdrom-at N           a CD drive of another model (default none)\n"
           "  --cdrom-product TEXT   its INQUIRY product text\n"
           "  --disk-at N            an ATA hard disk (default 1)\n"
           "  --busy-at N            a device that stays busy (default none)\n"
           "  --controller NAME|list the PCI IDE controller (default sis5513)\n"
           "  --fault NAME[=VALUE]|list  a fault to inject; repeatable\n"
           "  --memory-blocks N      32 KiB blocks of free memory (default 16)\n"
           "  --keys TEXT            keystrokes waiting at the start (\\r \\n \\t \\e \\\\ \\xHH)\n"
           "  --port-cost-us N       virtual microseconds per port access (default 1)\n"
           "  --timing typical|max   the chip's busy times from its data sheet (default typical)\n"
           "  --seed N               the seed of the chip's random faults and cut-off operations\n"
           "\n"
           "Exit status: the tool's, or 2 for a bad option.\n";
}
// clang-format on

// clang-format off
std::string chip_list_text() {
    std::string text = "Flash parts the simulated drive can carry (--chip NAME or --chip MM:DD):\n";
    // The column widths must match the row pattern below: an id pair such as "01:ff" fills the
    // five characters of "ids", and "%4uK" with its three blanks covers the seven of "size" and
    // the gap after it.
    text += format("  %-12s %-12s %-5s %-7s %-12s %s\n", "part", "alias", "ids", "size", "programming",
                   "erase blocks");
    for (const ChipModel& model : chip_models()) {
        std::string blocks;
        for (const ChipBlock& block : model.blocks) {
            if (!blocks.empty()) blocks += ", ";
            // A count is shown only for runs of more than one sector, and sizes in whole KiB are
            // shortened. Eight sectors of 4096 bytes give "8x4K", a single one of 16384 gives
            // "16K", and 512 sectors of 128 give "512x128".
            if (block.sector_count > 1) blocks += format("%ux", static_cast<unsigned>(block.sector_count));
            blocks += block.sector_size % 1024 == 0
                          ? format("%uK", static_cast<unsigned>(block.sector_size / 1024))
                          : format("%u", static_cast<unsigned>(block.sector_size));
            if (block.kind == BlockKind::Boot) blocks += " boot";
            if (block.kind == BlockKind::Parameter) blocks += " param";
        }
        // string_view text need not end in a zero byte, so each one is printed with "%.*s" and its
        // length, which printf expects as an int.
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
    bool first = true;
    for (const FaultInfo& fault : all_faults()) {
        // Prints a heading whenever the family differs from the previous row, so the table must
        // keep a family's faults together or its heading appears twice. The first flag is needed
        // because the initial family value may equal that of the first row, which would then get
        // no heading.
        if (first || fault.family != family) {
            text += format("%s%.*s:\n", first ? "" : "\n", static_cast<int>(family_title(fault.family).size()),
                           family_title(fault.family).data());
            family = fault.family;
            first = false;
        }
        // Name and suffix are joined first so that the 32-character padding applies to both
        // together and the help texts line up.
        const std::string shown = std::string(fault.name) + (fault.takes_value ? "[=VALUE]" : "");
        text += format("  %-32s %.*s\n", shown.c_str(), static_cast<int>(fault.help.size()), fault.help.data());
    }
    return text;
}
// clang-format on

std::string controller_list_text() {
    std::string text = "PCI IDE controllers (--controller NAME):\n";
    for (const PciPresetInfo& info : pci_presets()) {
        // The width of 8 is a minimum: a longer name is printed in full and pushes its description
        // to the right.
        text += format("  %-8.*s %.*s\n", static_cast<int>(info.name.size()), info.name.data(),
                       static_cast<int>(info.description.size()), info.description.data());
    }
    return text;
}

}  // namespace odflash::sim
