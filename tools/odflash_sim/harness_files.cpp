#include "odflash_sim/harness_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image/banked_image.hpp"
#include "image/hex_writer.hpp"
#include "platform/host_text_file.hpp"
#include "platform/linux/output_target.hpp"

namespace odflash::sim {

namespace {

std::string reason(int error) {
    return std::strerror(error);
}

// A run that ends between another's open and its lock may have renamed a new flash file into
// place; the open is tried again that many times before the file is taken as changing under us.
constexpr int FLASH_OPEN_ATTEMPTS = 8;

std::string not_regular(const std::string& path, const std::string& what) {
    return "the flash file " + path + " is " + what +
           ", not a regular file: refused (the drive's flash is kept only in a regular file)";
}

// The screens and figures: "-" is standard output, for a pipe.
OutputRules after_run_rules() {
    OutputRules rules;
    rules.dash_is_standard_output = true;
    return rules;
}

}  // namespace

bool check_output(const std::string& path, std::string& error) {
    if (const std::string what = describe_non_regular(path); !what.empty()) {
        error = "cannot write " + path + ": it is " + what +
                ", not a regular file, and only a regular file is ever replaced (- writes to "
                "standard output)";
        return false;
    }
    OutputProblem problem;
    if (OutputTarget::open(path, after_run_rules(), problem) == nullptr) {
        error = "cannot write " + path + ": " +
                (problem.error_number != 0 ? reason(problem.error_number) : problem.message);
        return false;
    }
    return true;  // the temporary went with the target
}

bool write_output_file(const std::string& path, std::span<const std::uint8_t> bytes,
                       std::string& error) {
    OutputProblem problem;
    if (write_output(path, bytes, after_run_rules(), problem)) return true;
    error = problem.message;
    return false;
}

std::optional<FlashFile> read_flash_file(const std::string& path, int descriptor,
                                         std::string& error) {
    const std::string cannot_read = "cannot read the flash file " + path;
    const int own = ::dup(descriptor);
    std::FILE* const stream = own < 0 ? nullptr : ::fdopen(own, "rb");
    if (stream == nullptr) {
        if (own >= 0) ::close(own);
        error = cannot_read + ": " + reason(errno);
        return std::nullopt;
    }
    const std::unique_ptr<TextFile> text = make_stream_text_file(stream);
    const std::string too_long = "the flash file " + path + " holds more than the " +
                                 std::to_string(MAX_FLASH_FILE_BYTES) +
                                 " bytes the drive's flash bus reaches";
    // The first bytes decide the form, as is_banked_hex_file does for a whole file: a text that
    // starts with a colon is a banked image; anything else is a dump of the chip's bytes.
    std::vector<std::uint8_t> start(4096);
    start.resize(std::fread(start.data(), 1, start.size(), stream));
    if (start.empty() && std::ferror(stream) == 0) return std::nullopt;
    const auto visible = std::find_if(start.begin(), start.end(), [](std::uint8_t byte) {
        return byte != ' ' && byte != '\t' && byte != '\r' && byte != '\n';
    });
    const bool starts_like_hex = visible != start.end() && *visible == ':';
    struct stat held {};
    const bool whole_banks =
        ::fstat(descriptor, &held) == 0 && held.st_size > 0 && held.st_size % BANK_BYTES == 0;
    if (std::fseek(stream, 0, SEEK_SET) != 0) {
        error = cannot_read + ": " + reason(errno);
        return std::nullopt;
    }
    if (starts_like_hex) {
        // Parsed as it streams past, never more banks kept than the bus reaches.
        HexParser parser(*text);
        BankedImage image = read_banked_image(parser, MAX_FLASH_FILE_BYTES / BANK_BYTES);
        if (image.too_many_banks) {
            error = too_long;
            return std::nullopt;
        }
        if (text->read_failed()) {
            error = cannot_read;
            return std::nullopt;
        }
        if (!image.problem) return FlashFile{std::move(image.bytes), FlashFileForm::BankedHex};
        // A dump of whole banks may start with a colon too.
        if (!whole_banks) {
            const HexProblem& problem = *image.problem;
            error = path + ":" + std::to_string(problem.place.line) + ":" +
                    std::to_string(problem.place.column) + ": " +
                    describe_hex_problem(problem).message;
            return std::nullopt;
        }
        if (std::fseek(stream, 0, SEEK_SET) != 0) {
            error = cannot_read + ": " + reason(errno);
            return std::nullopt;
        }
    }
    // The raw bytes, never more than one past the most the bus reaches.
    std::vector<std::uint8_t> bytes(std::size_t{MAX_FLASH_FILE_BYTES} + 1);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), stream));
    if (std::ferror(stream) != 0) {
        error = cannot_read;
        return std::nullopt;
    }
    if (bytes.size() > MAX_FLASH_FILE_BYTES) {
        error = too_long;
        return std::nullopt;
    }
    return FlashFile{std::move(bytes), FlashFileForm::RawBytes};
}

FlashFileHold::FlashFileHold(std::string path, int descriptor, bool made_here)
    : path_(std::move(path)), descriptor_(descriptor), made_here_(made_here) {}

FlashFileHold::~FlashFileHold() {
    if (made_here_ && !saved_) {
        // Only the empty file this run made, if the name still names it.
        struct stat held {};
        struct stat now {};
        if (::fstat(descriptor_, &held) == 0 && ::lstat(path_.c_str(), &now) == 0 &&
            held.st_dev == now.st_dev && held.st_ino == now.st_ino && now.st_size == 0) {
            ::unlink(path_.c_str());
        }
    }
    ::close(descriptor_);
}

std::unique_ptr<FlashFileHold> FlashFileHold::take(const std::string& path, std::string& error) {
    for (int attempt = 0; attempt < FLASH_OPEN_ATTEMPTS; ++attempt) {
        struct stat seen {};
        const bool exists = ::lstat(path.c_str(), &seen) == 0;
        if (!exists && errno != ENOENT) {
            error = "cannot read the flash file " + path + ": " + reason(errno);
            return nullptr;
        }
        if (exists && !S_ISREG(seen.st_mode)) {
            error = not_regular(path, describe_non_regular(path));
            return nullptr;
        }
        // Never through a link, and never waiting on the other end of a FIFO put there since.
        const int descriptor =
            exists
                ? ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                : ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            if (errno == EEXIST || errno == ELOOP || errno == ENOENT) {
                if (!exists && errno == ENOENT) {
                    error = "cannot write " + path + ": " + reason(errno);
                    return nullptr;
                }
                continue;
            }
            error = (exists ? "cannot read the flash file " : "cannot write ") + path + ": " +
                    reason(errno);
            return nullptr;
        }
        std::unique_ptr<FlashFileHold> hold(new FlashFileHold(path, descriptor, !exists));
        struct stat held {};
        if (::fstat(descriptor, &held) != 0 || !S_ISREG(held.st_mode)) {
            hold->made_here_ = false;
            continue;
        }
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            hold->made_here_ = false;
            error = errno == EWOULDBLOCK
                        ? "the flash file " + path +
                              " is in use by another odflash-sim run, and two runs on one drive "
                              "would each keep a flash of their own; wait until it has ended, "
                              "then run again"
                        : "cannot lock the flash file " + path + ": " + reason(errno);
            return nullptr;
        }
        // A run that ended between our look and our lock may have put a new file at the name.
        struct stat now {};
        if (::lstat(path.c_str(), &now) != 0 || now.st_dev != held.st_dev ||
            now.st_ino != held.st_ino) {
            hold->made_here_ = false;
            continue;
        }
        // An empty file is a new drive: no contents.
        hold->contents_ = read_flash_file(path, descriptor, error);
        if (!error.empty()) return nullptr;
        return hold;
    }
    error = "the flash file " + path + " kept changing while it was opened; run again";
    return nullptr;
}

bool FlashFileHold::save(const std::vector<std::uint8_t>& bytes, FlashFileForm form,
                         std::string& error) {
    OutputProblem problem;
    bool written = false;
    if (form == FlashFileForm::BankedHex) {
        const std::string text = write_banked_hex(bytes, HexLayout{});
        written = write_output(
            path_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            OutputRules{}, problem);
    } else {
        written = write_output(path_, bytes, OutputRules{}, problem);
    }
    if (!written) {
        error = "cannot keep the drive's flash: " + problem.message;
        return false;
    }
    saved_ = true;
    return true;
}

}  // namespace odflash::sim
