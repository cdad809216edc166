#include "sample_options.hpp"

#include <array>
#include <cstdio>
#include <optional>
#include <string_view>

#include "option_table/standard_options.hpp"
#include "platform/ascii_text.hpp"

namespace odflash::sample_image {

namespace {

enum class NumberBase : std::uint8_t {
    Decimal,
    Hex,  // with or without 0x
    Any,  // as C writes numbers: 0x hex, a leading 0 octal, else decimal
};

bool has_hex_prefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// The same text can mean three numbers: "010" is 10 as Decimal, 16 as Hex and 8 as Any. A 0x
// prefix is stripped except for Decimal, where it stays in the text handed to the digit reader.
std::optional<std::uint64_t> read_number(std::string_view text, NumberBase base) {
    if (base != NumberBase::Decimal && has_hex_prefix(text))
        return digits_value(text.substr(2), 16);
    switch (base) {
        case NumberBase::Decimal:
            return digits_value(text, 10);
        case NumberBase::Hex:
            return digits_value(text, 16);
        case NumberBase::Any:
            // A lone "0" also takes the octal path, with the same result.
            return digits_value(text, text.starts_with('0') ? 8 : 10);
    }
    return std::nullopt;
}

// Adds the program name and the line end, so messages passed in carry neither.
SampleCommand error(const std::string& message) {
    return SampleCommand::error("odflash-sample-image: " + message + "\n");
}

// An option's handler: nothing to read on, or the command that ends the parse (a listing or an
// error). A switch gets no value (nullptr).
using Answer = std::optional<SampleCommand>;
using Handler = Answer (*)(SampleOptions& options, std::string_view name, const char* value);

// The number in `value`, or the error that names the option.
struct NumberRead {
    // Counts only while `problem` is empty; callers test that first.
    std::uint64_t value = 0;
    Answer problem;
};

// `value` must not be null, which holds for rows with takes_value set. The maximum itself is
// accepted; a lower bound is the caller's business.
NumberRead read_option_number(std::string_view name, const char* value, NumberBase base,
                              std::uint64_t maximum) {
    const auto number = read_number(value, base);
    if (!number) return {0, error(std::string(name) + ": bad number \"" + value + "\"")};
    if (*number > maximum) {
        char limit[32];
        // The limit is shown in the base the option is read in, so --identity-offset reports 7FDC
        // and not 32732. The largest 64-bit number has 20 decimal digits and fits the buffer.
        std::snprintf(limit, sizeof limit, base == NumberBase::Hex ? "%llX" : "%llu",
                      static_cast<unsigned long long>(maximum));
        return {0, error(std::string(name) + ": " + value + " is above " + limit)};
    }
    return {*number, std::nullopt};
}

constexpr tools::ProgramTexts PROGRAM{"odflash-sample-image", sample_usage_text};

template <tools::StandardOption option>
Answer answer_standard_option(SampleOptions&, std::string_view, const char*) {
    return SampleCommand::listing(tools::standard_option_text(PROGRAM, option));
}

Answer set_banks(SampleOptions& options, std::string_view name, const char* value) {
    // At 256 banks the image is 16 MiB, and the addresses that make_sample_image computes stay
    // well within 32 bits.
    NumberRead read = read_option_number(name, value, NumberBase::Decimal, 256);
    if (read.problem) return read.problem;
    if (read.value == 0) return error("--banks: at least 1");
    options.request.bank_count = static_cast<std::uint32_t>(read.value);
    return std::nullopt;
}

Answer set_seed(SampleOptions& options, std::string_view name, const char* value) {
    // This maximum lets the full 64-bit range through, so the limit error cannot occur here.
    NumberRead read = read_option_number(name, value, NumberBase::Any, UINT64_MAX);
    if (read.problem) return read.problem;
    options.request.seed = read.value;
    return std::nullopt;
}

// One handler serves three rows: the field is a template argument, so each instance is still a
// plain function that fits Handler. Length is not checked here; put_field cuts a long text when
// the block is built.
template <std::string SampleRequest::*field>
Answer set_text(SampleOptions& options, std::string_view, const char* value) {
    options.request.*field = value;
    return std::nullopt;
}

Answer set_identity_offset(SampleOptions& options, std::string_view name, const char* value) {
    // The limit is 8000h - 36 = 7FDCh, the last offset at which the block fits the slot and the
    // same bound place_identity applies.
    NumberRead read = read_option_number(name, value, NumberBase::Hex, SLOT_BYTES - IDENTITY_BYTES);
    if (read.problem) return read.problem;
    options.request.identity_offset = static_cast<std::uint32_t>(read.value);
    return std::nullopt;
}

Answer set_no_identity(SampleOptions& options, std::string_view, const char*) {
    options.request.with_identity = false;
    return std::nullopt;
}

Answer set_chip(SampleOptions& options, std::string_view, const char* value) {
    options.request.chip = value;
    // Clearing the name is what tells make_sample_image to keep no boot block. The comparison is
    // exact, so "None" would be looked up as a part.
    if (options.request.chip == "none") options.request.chip.clear();
    return std::nullopt;
}

Answer set_record_bytes(SampleOptions& options, std::string_view name, const char* value) {
    // An Intel HEX record gives its data length in one byte, hence 255.
    NumberRead read = read_option_number(name, value, NumberBase::Decimal, 255);
    if (read.problem) return read.problem;
    if (read.value == 0) return error("--record-bytes: 1 to 255");
    options.layout.record_bytes = read.value;
    return std::nullopt;
}

Answer set_unix_line_ends(SampleOptions& options, std::string_view, const char*) {
    options.layout.line_end = LineEnd::Unix;
    return std::nullopt;
}

Answer set_plain(SampleOptions& options, std::string_view, const char*) {
    options.plain = true;
    return std::nullopt;
}

Answer set_binary(SampleOptions& options, std::string_view, const char* value) {
    options.binary_path = value;
    return std::nullopt;
}

// One option: how it is read, what it does and how --help shows it. A help text of several lines
// has them separated by '\n'; an option without one is not listed.
struct OptionRow {
    std::string_view name;
    std::string_view short_name;  // another name, or empty
    bool takes_value;             // the next argument, whatever it looks like
    std::string_view value_help;  // what --help shows after the name
    std::string_view help;
    Handler handle;
};

// In the order --help shows them.
// clang-format off
constexpr std::array<OptionRow, 14> OPTIONS{{
    {"--banks", "", true, " N", "banks of 64 KiB (default 2)", set_banks},
    {"--seed", "", true, " N", "seed of the data pattern (default 1)", set_seed},
    {"--vendor", "", true, " TEXT", "identity block: vendor, 8 characters (default \"KV\")", set_text<&SampleRequest::vendor>},
    {"--product", "", true, " TEXT", "identity block: product, 16 characters (default \"DVD-ROM QMX4417C\")", set_text<&SampleRequest::product>},
    {"--revision", "", true, " TEXT", "identity block: revision, 4 characters (default \"1.05\")", set_text<&SampleRequest::revision>},
    {"--identity-offset", "", true, " H", "where the identity block starts in the last bank, hex, 0 to 7FDC\n(default 6000)", set_identity_offset},
    {"--no-identity", "", false, "", "write no identity block", set_no_identity},
    {"--chip", "", true, " NAME", "keep the boot block of this simulated part's factory firmware as it\nis (default SST39SF010); \"none\" keeps nothing", set_chip},
    {"--record-bytes", "", true, " N", "data bytes per record, 1 to 255 (default 16)", set_record_bytes},
    {"--unix-line-ends", "", false, "", "end lines with LF instead of CR LF", set_unix_line_ends},
    {"--plain", "", false, "", "plain Intel HEX: extended linear address records, no end-of-bank\nrecords (for standard tools)", set_plain},
    {"--binary", "", true, " FILE", "also write the image bytes as they go into the flash", set_binary},
    {"--version", "", false, "", "the version of odflash-sample-image", answer_standard_option<tools::StandardOption::Version>},
    {"--help", "-h", false, "", "", answer_standard_option<tools::StandardOption::Help>},
}};
// clang-format on

const OptionRow* find_option(std::string_view name) {
    // Long names are tried before short ones, so a long name wins should the two ever clash.
    if (const OptionRow* row = tools::find_option<OptionRow>(OPTIONS, name)) return row;
    for (const OptionRow& row : OPTIONS) {
        // Most rows have an empty short name; without the first test an empty argument would match
        // the first of them, --banks.
        if (!row.short_name.empty() && row.short_name == name) return &row;
    }
    return nullptr;
}

}  // namespace

// Arguments are handled from left to right, so an option given twice keeps its last value and the
// first error ends the parse. Options may stand before or after the output file.
SampleCommand parse_sample_command(int argc, const char* const* argv) {
    SampleCommand command;
    SampleOptions& options = command.options;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (const OptionRow* row = find_option(argument)) {
            const char* value = nullptr;
            if (row->takes_value) {
                if (index + 1 >= argc) return error(std::string(argument) + " needs a value");
                // The next argument is taken even if it looks like an option: "--seed --plain"
                // reads "--plain" as the seed and fails as a bad number.
                value = argv[++index];
            }
            if (Answer answer = row->handle(options, argument, value)) return std::move(*answer);
        } else if (argument.starts_with('-')) {
            // A lone "-" ends up here too, so it cannot stand for standard output.
            return error("unknown option " + std::string(argument) + " (see --help)");
        } else if (options.output_path.empty()) {
            options.output_path = argument;
        } else {
            return error("more than one output file");
        }
    }
    // Checked after the loop because the output file may be the last argument. The usage text goes
    // out as an error, without the program name that error() would put in front.
    if (options.output_path.empty()) {
        return SampleCommand::error(sample_usage_text());
    }
    // The kind is still Run, its default, since nothing above changes it.
    return command;
}

// The synopsis, then the options from the table: the name and its value in a column of 20, the
// help beside it.
std::string sample_usage_text() {
    constexpr std::size_t NAME_COLUMN = 20;
    std::string text =
        "usage: odflash-sample-image [options] OUTPUT\n"
        "Writes a firmware image for the simulated drive as Intel HEX. Every image\n"
        "carries the text \"ODFLASH SAMPLE IMAGE: NOT FIRMWARE\" in its data (bank 0,\n"
        "below 8000h), so that odflash refuses it for a real drive; odflash-sim takes\n"
        "it.\n";
    for (const OptionRow& row : OPTIONS) {
        if (row.help.empty()) continue;
        tools::append_option_help(text, row.name, row.value_help, row.help, NAME_COLUMN);
    }
    return text;
}

}  // namespace odflash::sample_image
