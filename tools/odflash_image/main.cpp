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
#include "image_options.hpp"
#include "image_report.hpp"
#include "image_survey.hpp"
#include "log_words.hpp"
#include "odflash/version.hpp"
#include "option_table/standard_options.hpp"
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

// A refused command line: its line, and where the right one is found.
int usage_problem(const std::string& line) {
    write_error_line(stderr, line);
    std::fputs("Try 'odflash-image --help'.\n", stderr);
    return EXIT_TROUBLE;
}

// Written by length and without a format, so a percent sign or a zero byte in the text goes out as
// it is.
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

// The replace handler matters: by default the library throws on invalid UTF-8, and main would then
// end with EXIT_TROUBLE instead of a report.
std::string json_text(const nlohmann::json& document) {
    // Identity texts are bytes of the image; a byte that is no UTF-8 is shown replaced.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// info and check over every file; the worst status wins.
int read_files(const ImageOptions& options) {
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

int diff_files(const ImageOptions& options) {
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

int to_bin(const ImageOptions& options) {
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

int from_bin(const ImageOptions& options) {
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

int show_log(const ImageOptions& options) {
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
    const ImageCommand command = parse_image_command(argc, argv);
    switch (command.kind) {
        case ImageCommand::Kind::Listing:
            return tools::print_listing(command.text);
        case ImageCommand::Kind::Error:
            return usage_problem(command.text);
        case ImageCommand::Kind::Run:
            break;
    }
    const ImageOptions& options = command.options;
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
