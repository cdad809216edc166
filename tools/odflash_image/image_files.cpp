/*
 * Finds image files by name, reads them bank by bank into a set of facts, and writes outputs
 * through a target that is committed at the end. Readers share open_input(), which fills in name,
 * path and size; read_through() then drives the bank stream and feeds each bank to FactsGatherer
 * before the visitor sees it. A malformed image is a result, kept in image.problem, whereas an I/O
 * failure gives an empty result with the words in FileProblem. The form settled here decides which
 * reader reopen_banks() picks later.
 */
#include "image_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image/sample_mark.hpp"
#include "platform/host_text_file.hpp"
#include "run/flash_banks.hpp"

namespace odflash::image_tool {

namespace {

// Reads errno, so it has to be called right after the call that failed.
std::string reason() {
    return std::strerror(errno);
}

std::optional<std::filesystem::path> find_input(const std::string& name) {
    if (std::optional<std::filesystem::path> found = find_host_file(name)) return found;
    // As odflash NAME looks for NAME.HEX.
    const std::size_t last_separator = name.find_last_of("\\/");
    const std::size_t component = last_separator == std::string::npos ? 0 : last_separator + 1;
    // Only the last component counts, and it must be neither empty nor dotted: FW.1/IMAGE is tried
    // as FW.1/IMAGE.HEX, while FW/ and IMAGE.BIN are not tried again.
    if (name.find('.', component) == std::string::npos && component < name.size()) {
        return find_host_file(name + ".HEX");
    }
    return std::nullopt;
}

// The file found and opened, its size taken from the open file.
std::FILE* open_input(ImageFile& file, const std::string& name, FileProblem& problem) {
    const std::optional<std::filesystem::path> path = find_input(name);
    if (!path) {
        // The update's words for a name it finds nothing under: a folder, twins in case, ...
        std::string why = explain_missing_host_file(name);
        // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole name
        // is searched for a dot.
        if (why.rfind("there is no file ", 0) == 0 &&
            name.find('.', name.find_last_of("\\/") + 1) == std::string::npos) {
            why = explain_missing_host_file(name + ".HEX");  // the name looked for last
        }
        // An empty explanation still has to leave a message, as the caller gets nothing but a null
        // stream.
        problem.message = why.empty() ? name + ": no such file" : why;
        return nullptr;
    }
    std::FILE* stream = std::fopen(path->c_str(), "rb");
    if (stream == nullptr) {
        problem.message = name + ": " + reason();
        return nullptr;
    }
    file.name = name;
    file.path = *path;
    struct stat status {};
    // If fstat fails the size stays 0, which whole_banks() refuses, so such a file is never taken
    // for a raw dump.
    if (::fstat(::fileno(stream), &status) == 0) {
        file.size_bytes = static_cast<std::uint64_t>(status.st_size);
    }
    return stream;
}

// A view of the same bytes, not a copy: the text has to outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The facts of the banks as they pass: nothing of them is kept but a few bytes at the seams.
class FactsGatherer {
  public:
    explicit FactsGatherer(ImageFacts& facts) : facts_(facts) {}

    // Wants every bank once and in flash order, since patterns may run across a seam and
    // signature_at counts from the first bank. The facts are brought up to date after each bank,
    // so they also hold for the banks taken before a problem stops the reading.
    void take(std::span<const std::uint8_t> bank, bool written, bool last) {
        if (written) {
            for (const std::uint8_t byte : bank) sum_ += byte;
            mark_.feed(bank);
            signature_.feed(bank);
        } else {
            // A bank no record wrote adds nothing to the sum, but its zeros are still fed so that
            // later positions stay right.
            mark_.feed_zeros(bank.size());
            signature_.feed_zeros(bank.size());
        }
        // The low 16 bits of the sum: 12345h shows as 2345h. Wrapping of the 32-bit sum does not
        // disturb them.
        facts_.checksum = static_cast<std::uint16_t>(sum_);
        facts_.sample_mark = mark_.first().has_value();
        facts_.signature_at = signature_.first();
        if (last) {
            // The offset is within this last bank, unlike signature_at, which is an address in the
            // whole flash.
            facts_.identity_at = find_identity_block(bank);
            if (facts_.identity_at) {
                std::copy_n(bank.begin() + static_cast<std::ptrdiff_t>(*facts_.identity_at),
                            IMAGE_IDENTITY_BYTES, facts_.identity_block.begin());
            }
        }
    }

  private:
    ImageFacts& facts_;
    std::uint32_t sum_ = 0;
    PatternWatch mark_{bytes_of(SAMPLE_MARK)};
    PatternWatch signature_{std::span<const std::uint8_t>(IDENTITY_SIGNATURE)};
};

// Reads the banked image in the open stream through.
bool read_through(ImageFile& file, std::FILE* stream, FileProblem& problem,
                  const BankVisitor& visit, HexRecordObserver* observer, bool note_written) {
    file.form = ImageForm::BankedHex;
    HexBankStream banks(stream, observer);
    banks.note_written(note_written);
    FactsGatherer gatherer(file.image);
    while (banks.next_bank()) {
        gatherer.take(banks.bank(), banks.bank_written(), banks.ended_with_file());
        // A visitor that stops the reading has set the problem's message itself, so none is added
        // here.
        if (visit && !visit(banks.bank(), banks)) return false;
    }
    // Checked before the image's own problem: a failed read says nothing about whether the text is
    // sound.
    if (banks.read_failed()) {
        problem.message = file.name + ": read error";
        return false;
    }
    file.image.problem = banks.problem();
    file.image.text_read = banks.text_read();
    file.image.banks = banks.banks_started();
    if (!file.image.problem) {
        file.image.visible_after_end = banks.count_visible_rest();
    }
    file.ends_at_dos_mark = banks.ended_at_dos_mark();
    return true;
}

bool whole_banks(const ImageFile& file, FileProblem& problem) {
    // 131072 bytes are two banks; 70000 bytes are refused, and so is an empty file.
    if (file.whole_banks()) return true;
    problem.message = file.name + ": " + std::to_string(file.size_bytes) +
                      " bytes, not a whole number of 64 KiB banks";
    return false;
}

bool starts_like_banked_hex(const std::filesystem::path& path) {
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) return false;
    // An int, so that end of file differs from a byte FFh; a file of nothing but blanks ends the
    // loop with EOF and gives false.
    int byte = 0;
    while ((byte = std::fgetc(stream)) == ' ' || byte == '\t' || byte == '\r' || byte == '\n') {
    }
    std::fclose(stream);
    return byte == ':';
}

}  // namespace

std::optional<ImageFile> read_banked_file(const std::string& name, FileProblem& problem,
                                          const BankVisitor& visit, HexRecordObserver* observer,
                                          bool note_written) {
    ImageFile file;
    std::FILE* stream = open_input(file, name, problem);
    if (stream == nullptr) return std::nullopt;
    if (!read_through(file, stream, problem, visit, observer, note_written)) return std::nullopt;
    return file;
}

std::optional<ImageFile> find_raw_file(const std::string& name, FileProblem& problem) {
    ImageFile file;
    std::FILE* stream = open_input(file, name, problem);
    if (stream == nullptr) return std::nullopt;
    // Only the size was wanted from the stream; the bytes are read later through reopen_banks().
    std::fclose(stream);
    if (!whole_banks(file, problem)) return std::nullopt;
    file.form = ImageForm::RawBytes;
    file.image.banks = static_cast<std::uint32_t>(file.size_bytes / BANK_BYTES);
    return file;
}

// Tries the text reading first and falls back to a raw dump by size. A file with a problem in its
// text that is 65536 bytes long is taken as raw even if it starts with a colon; at 70000 bytes the
// colon makes it a banked image whose problem the caller finds in image.problem.
std::optional<ImageFile> read_any_image_file(const std::string& name, FileProblem& problem) {
    std::optional<ImageFile> file = read_banked_file(name, problem);
    if (!file) return std::nullopt;
    // A sound banked image; or one that starts like one and is no whole number of banks, as a
    // dump would be.
    if (!file->image.problem) return file;
    if (!file->whole_banks() && starts_like_banked_hex(file->path)) return file;
    if (!whole_banks(*file, problem)) {
        problem.message += ", nor a banked image";
        return std::nullopt;
    }
    file->form = ImageForm::RawBytes;
    // Drops what the failed text reading gathered, its problem included; for a raw dump only the
    // bank count is filled in.
    file->image = ImageFacts{};
    file->image.banks = static_cast<std::uint32_t>(file->size_bytes / BANK_BYTES);
    file->ends_at_dos_mark = false;
    return file;
}

// Opens by the path found earlier, not by the name, so no second lookup can land on another file.
std::unique_ptr<BankStream> reopen_banks(const ImageFile& file, FileProblem& problem) {
    std::FILE* stream = std::fopen(file.path.c_str(), "rb");
    if (stream == nullptr) {
        problem.message = file.name + ": " + reason();
        return nullptr;
    }
    if (file.form == ImageForm::RawBytes) return std::make_unique<RawBankStream>(stream);
    return std::make_unique<HexBankStream>(stream);
}

std::unique_ptr<ImageOutput> ImageOutput::open(const std::string& name, bool force,
                                               FileProblem& problem) {
    OutputRules rules;
    rules.replace_existing = force;
    rules.keep_hint = "(--force replaces it)";
    rules.dash_is_standard_output = true;
    // An existing output is the file the same lookup as inputs finds, whatever the case of its
    // name; anything else at the name is judged as given.
    const std::filesystem::path target =
        name == "-" ? std::filesystem::path(name) : find_host_file(name).value_or(name);
    OutputProblem trouble;
    std::unique_ptr<OutputTarget> opened = OutputTarget::open(target, rules, trouble);
    // Built before the result is tested, because said() needs both names to word the failure. The
    // constructor is private, which rules out make_unique.
    std::unique_ptr<ImageOutput> output(new ImageOutput(name, target.string(), std::move(opened)));
    if (!output->target_) {
        output->said(trouble, problem);
        return nullptr;
    }
    return output;
}

// Returns false in every case, so that callers can write "done || said(...)" and pass the failure
// on. With the name fw.hex given and FW.HEX found, a message starting with FW.HEX comes out
// starting with fw.hex.
bool ImageOutput::said(const OutputProblem& trouble, FileProblem& problem) const {
    // The message names the output as it was given.
    problem.message = trouble.message.starts_with(given_)
                          ? name_ + trouble.message.substr(given_.size())
                          : trouble.message;
    return false;
}

bool ImageOutput::write(std::span<const std::uint8_t> bytes, FileProblem& problem) {
    OutputProblem trouble;
    return target_->write(bytes, trouble) || said(trouble, problem);
}

bool ImageOutput::write(std::string_view text, FileProblem& problem) {
    return write(bytes_of(text), problem);
}

bool ImageOutput::commit(FileProblem& problem) {
    OutputProblem trouble;
    return target_->commit(trouble) || said(trouble, problem);
}

}  // namespace odflash::image_tool
