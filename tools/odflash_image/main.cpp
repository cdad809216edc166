// odflash-image: inspects, checks, compares and converts the drive's firmware images on the
// update's own parser, so that its verdict is the update's. Touches no hardware.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bank_text_writer.hpp"
#include "image/hex_writer.hpp"
#include "image_diff.hpp"
#include "image_files.hpp"
#include "image_report.hpp"
#include "image_survey.hpp"
#include "log_words.hpp"
#include "odflash/version.hpp"
#include "platform/ascii_text.hpp"
#include "platform/linux/error_line.hpp"
#include "run/flash_banks.hpp"

namespace {

using namespace odflash;
using namespace odflash::image_tool;

constexpr int EXIT_GOOD = 0;     // a good file, or equal files
constexpr int EXIT_BAD = 1;      // a bad file, or a difference
constexpr int EXIT_TROUBLE = 2;  // a usage or I/O problem

constexpr std::size_t DEFAULT_MAX_LINES = 20;
constexpr std::size_t DEFAULT_LOG_LINES = 3;

constexpr const char* HELP =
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
    "\n"
    "  --json         info and check: one JSON document on standard output\n"
    "  --chip PART    check: judged for this part, named as odflash-probe shows it\n"
    "                 (SST39SF010, SST(SST39SF010)) or by its id (B5BFh)\n"
    "  --max-lines N  diff: show at most N runs (default 20); log: the last N lines\n"
    "                 (default 3)\n"
    "  --fill XX      to-bin: the byte for offsets no record writes (default 00, as\n"
    "                 odflash writes them)\n"
    "  --force        replace an existing output file; only a regular file is ever\n"
    "                 replaced, never a device, FIFO, socket, folder or link (OUT -\n"
    "                 is standard output)\n"
    "\n"
    "Names are found as odflash finds them: without regard to case, with \\ or /\n"
    "between folders, and NAME as NAME.HEX.\n"
    "Exit status: 0 good (check: odflash writes it) or equal, 1 bad, refused or\n"
    "different, 2 a usage or I/O problem.\n";

struct Options {
    std::string command;
    std::vector<std::string> files;
    bool json = false;
    bool force = false;
    std::optional<std::size_t> max_lines;
    std::optional<std::uint8_t> fill;
    const FlashChipEntry* chip = nullptr;  // check: the one part judged for
};

int usage_problem(const std::string& message) {
    write_error_line(stderr, "odflash-image: " + message);
    std::fputs("Try 'odflash-image --help'.\n", stderr);
    return EXIT_TROUBLE;
}

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// A report in words: on the console its lines are folded between words, as the error lines are.
void print_words(const std::string& text) {
    write_console_text(stdout, text);
}

void print_error(const std::string& text) {
    write_error_line(stderr, "odflash-image: " + text);
}

std::optional<std::size_t> parse_count(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::size_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

std::optional<std::uint8_t> parse_byte(std::string text) {
    if (text.size() == 3 && (text.back() == 'h' || text.back() == 'H')) text.pop_back();
    if (text.empty() || text.size() > 2) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        const int digit = hex_digit_value(c);
        if (digit == NOT_A_HEX_DIGIT) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint8_t>(value);
}

// Answers an exit status when the command line is done with (help, version, a problem).
std::optional<int> parse_options(int argc, char** argv, Options& options) {
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (only_files || argument == "-" || argument.empty() || argument[0] != '-') {
            if (options.command.empty()) {
                options.command = argument;
            } else {
                options.files.push_back(argument);
            }
        } else if (argument == "--") {
            only_files = true;
        } else if (argument == "--help" || argument == "-h") {
            print(HELP);
            return EXIT_GOOD;
        } else if (argument == "--version" || argument == "-V") {
            print("odflash-image " + std::string(PROJECT_VERSION) + "\n");
            return EXIT_GOOD;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--force" || argument == "-f") {
            options.force = true;
        } else if (argument == "--max-lines") {
            const std::optional<std::string> text = value();
            const std::optional<std::size_t> count = text ? parse_count(*text) : std::nullopt;
            if (!count) return usage_problem("--max-lines wants a number of lines");
            options.max_lines = count;
        } else if (argument == "--chip") {
            const std::optional<std::string> text = value();
            if (!text) return usage_problem("--chip wants a part, as odflash-probe shows it");
            const std::vector<const FlashChipEntry*> parts = parts_named(*text);
            if (parts.empty()) return usage_problem("--chip: no part the tool knows is " + *text);
            if (parts.size() > 1) {
                return usage_problem("--chip: " + *text + " names more than one part; give " +
                                     "the part as odflash-probe shows it");
            }
            options.chip = parts.front();
        } else if (argument == "--fill") {
            const std::optional<std::string> text = value();
            options.fill = text ? parse_byte(*text) : std::nullopt;
            if (!options.fill) return usage_problem("--fill wants a byte in hex, 00 to FF");
        } else {
            return usage_problem("unknown option " + argument);
        }
    }
    const std::string& command = options.command;
    if (command.empty()) return usage_problem("no command");
    const bool reads = command == "info" || command == "check";
    const bool pairs = command == "diff" || command == "to-bin" || command == "from-bin";
    const bool log = command == "log";
    if (!reads && !pairs && !log) return usage_problem("unknown command " + command);
    if (log && options.files.size() != 1) return usage_problem("log wants one file");
    if (options.max_lines && command != "diff" && !log) {
        return usage_problem("--max-lines goes with diff and log");
    }
    if (reads && options.files.empty()) return usage_problem(command + " wants at least one FILE");
    if (pairs && options.files.size() != 2) return usage_problem(command + " wants two files");
    if (options.json && !reads) return usage_problem("--json goes with info and check");
    if (options.fill && command != "to-bin") return usage_problem("--fill goes with to-bin");
    if (options.chip != nullptr && command != "check") {
        return usage_problem("--chip goes with check");
    }
    if (options.force && command != "to-bin" && command != "from-bin") {
        return usage_problem("--force goes with to-bin and from-bin");
    }
    return std::nullopt;
}

std::string json_text(const nlohmann::json& document) {
    // Identity texts are bytes of the image; a byte that is no UTF-8 is shown replaced.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// info and check over every file; the worst status wins.
int read_files(const Options& options) {
    const bool info = options.command == "info";
    int status = EXIT_GOOD;
    nlohmann::json files = nlohmann::json::array();
    bool first = true;
    for (const std::string& name : options.files) {
        FileProblem trouble;
        const std::optional<ImageFile> file = read_banked_file(name, trouble);
        if (!file) {
            print_error(trouble.message);
            files.push_back({{"file", name}, {"error", trouble.message}});
            status = EXIT_TROUBLE;
            continue;
        }
        // check answers whether the update writes the image; info, whether it reads.
        const bool bad = file->image.problem || (!info && !update_writes(*file, options.chip));
        if (bad && status == EXIT_GOOD) status = EXIT_BAD;
        std::optional<ImageSurvey> survey;
        if (info && !file->image.problem) survey = survey_image(*file);
        if (options.json) {
            files.push_back(file_json(*file, survey ? &*survey : nullptr, options.chip));
            continue;
        }
        if (info && !first) print("\n");
        first = false;
        if (file->image.problem) {
            print_words(problem_text(*file));
        } else {
            print_words(survey ? info_text(*file, *survey) : check_text(*file, options.chip));
        }
    }
    if (options.json) {
        print(json_text({{"program", "odflash-image"},
                         {"version", std::string(PROJECT_VERSION)},
                         {"command", options.command},
                         {"files", files}}));
    }
    return status;
}

int diff_files(const Options& options) {
    FileProblem trouble;
    const std::optional<ImageFile> a = read_any_image_file(options.files[0], trouble);
    if (!a) return print_error(trouble.message), EXIT_TROUBLE;
    const std::optional<ImageFile> b = read_any_image_file(options.files[1], trouble);
    if (!b) return print_error(trouble.message), EXIT_TROUBLE;
    for (const ImageFile* file : {&*a, &*b}) {
        // A malformed image is a bad file, as check and info count it.
        if (file->image.problem) {
            std::fputs(problem_text(*file).c_str(), stderr);
            return EXIT_BAD;
        }
    }
    // Both files again, bank beside bank: two banks in memory whatever their size.
    const std::unique_ptr<BankStream> a_banks = reopen_banks(*a, trouble);
    if (!a_banks) return print_error(trouble.message), EXIT_TROUBLE;
    const std::unique_ptr<BankStream> b_banks = reopen_banks(*b, trouble);
    if (!b_banks) return print_error(trouble.message), EXIT_TROUBLE;
    const std::size_t max_lines = options.max_lines.value_or(DEFAULT_MAX_LINES);
    DiffBuilder builder(max_lines);
    const std::uint64_t a_end = std::uint64_t{a->image.bank_count()} * BANK_BYTES;
    const std::uint64_t b_end = std::uint64_t{b->image.bank_count()} * BANK_BYTES;
    for (std::uint64_t base = 0; base < std::min(a_end, b_end); base += BANK_BYTES) {
        if (!a_banks->next_bank() || !b_banks->next_bank()) {
            print_error((a_banks->read_failed() ? a->name : b->name) +
                        ": changed or failed while it was read");
            return EXIT_TROUBLE;
        }
        builder.compare(base, a_banks->bank(), b_banks->bank());
    }
    if (a_end != b_end) {
        builder.only(a_end > b_end ? DiffSide::OnlyA : DiffSide::OnlyB, std::min(a_end, b_end),
                     std::max(a_end, b_end) - 1);
    }
    const ImageDiff diff = builder.finish();
    print(
        diff_text(a->name, b->name, diff, max_lines, a->image.bank_count(), b->image.bank_count()));
    return diff.equal() ? EXIT_GOOD : EXIT_BAD;
}

int to_bin(const Options& options) {
    FileProblem trouble;
    // Written bank by bank as the image is read; a problem anywhere leaves no output.
    std::unique_ptr<ImageOutput> output;
    // An output that cannot be made is said after the image's own problem, if it has one.
    std::optional<FileProblem> output_trouble;
    const std::uint8_t fill = options.fill.value_or(0x00);
    std::vector<std::uint8_t> filled;
    const auto write_bank = [&](std::span<const std::uint8_t> bank, const BankStream& stream) {
        if (output_trouble) return true;
        if (!output) {
            output_trouble.emplace();
            output = ImageOutput::open(options.files[1], options.force, *output_trouble);
            if (!output) return true;
            output_trouble.reset();
        }
        if (fill == 0x00) return output->write(bank, trouble);
        const auto& written = static_cast<const HexBankStream&>(stream).written();
        filled.assign(bank.begin(), bank.end());
        for (std::size_t offset = 0; offset < BANK_BYTES; ++offset) {
            if (!written[offset]) filled[offset] = fill;
        }
        return output->write(filled, trouble);
    };
    const std::optional<ImageFile> file =
        read_banked_file(options.files[0], trouble, write_bank, nullptr, fill != 0x00);
    if (!file) return print_error(trouble.message), EXIT_TROUBLE;
    if (file->image.problem) {
        print_words(problem_text(*file));
        return EXIT_BAD;
    }
    if (output_trouble) return print_error(output_trouble->message), EXIT_TROUBLE;
    if (!output->commit(trouble)) return print_error(trouble.message), EXIT_TROUBLE;
    return EXIT_GOOD;
}

int from_bin(const Options& options) {
    FileProblem trouble;
    const std::optional<ImageFile> file = find_raw_file(options.files[0], trouble);
    if (!file) return print_error(trouble.message), EXIT_TROUBLE;
    const std::unique_ptr<BankStream> banks = reopen_banks(*file, trouble);
    if (!banks) return print_error(trouble.message), EXIT_TROUBLE;
    std::unique_ptr<ImageOutput> output =
        ImageOutput::open(options.files[1], options.force, trouble);
    if (!output) return print_error(trouble.message), EXIT_TROUBLE;
    BankTextWriter writer(HexLayout{});
    for (std::uint32_t bank = 0; bank < file->image.bank_count(); ++bank) {
        if (!banks->next_bank()) {
            print_error(options.files[0] + ": changed or failed while it was read");
            return EXIT_TROUBLE;
        }
        const bool last = bank + 1 == file->image.bank_count();
        const std::string_view text = writer.bank_text(banks->bank(), last);
        // What is written must read back, through the update's parser, as the bytes it came
        // from: each bank's text is read again before it goes out.
        if (!writer.reads_back_as(banks->bank(), last)) {
            print_error(options.files[1] + ": the image made does not read back as " +
                        options.files[0]);
            return EXIT_TROUBLE;
        }
        if (!output->write(text, trouble)) return print_error(trouble.message), EXIT_TROUBLE;
    }
    if (!output->commit(trouble)) return print_error(trouble.message), EXIT_TROUBLE;
    return EXIT_GOOD;
}

int show_log(const Options& options) {
    std::FILE* file = std::fopen(options.files[0].c_str(), "rb");
    if (file == nullptr) {
        print_error(options.files[0] + ": " + std::strerror(errno));
        return EXIT_TROUBLE;
    }
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        print_error(options.files[0] + ": could not be read");
        return EXIT_TROUBLE;
    }
    print_words(log_in_words(text, options.max_lines.value_or(DEFAULT_LOG_LINES)));
    return EXIT_GOOD;
}

}  // namespace

// The multi-call program of the boot disk builds this file with ODFLASH_MAIN naming the
// function its dispatcher calls for this program's name.
#ifndef ODFLASH_MAIN
#define ODFLASH_MAIN main
#endif

int ODFLASH_MAIN(int argc, char** argv) {
    Options options;
    if (const std::optional<int> done = parse_options(argc, argv, options)) return *done;
    try {
        if (options.command == "diff") return diff_files(options);
        if (options.command == "to-bin") return to_bin(options);
        if (options.command == "from-bin") return from_bin(options);
        if (options.command == "log") return show_log(options);
        return read_files(options);
    } catch (const std::bad_alloc&) {
        print_error("out of memory");
        return EXIT_TROUBLE;
    } catch (const std::exception& problem) {
        print_error(problem.what());
        return EXIT_TROUBLE;
    }
}
