#include "platform/linux/output_target.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host_files/host_output_file.hpp"

namespace odflash {

namespace {

constexpr std::string_view STANDARD_OUTPUT_NAME = "-";

std::string reason(int error) {
    return std::strerror(error);
}

std::string_view kind_of(mode_t mode) {
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISREG(mode)) return "a regular file";
    return "not a file";
}

enum class Standing : std::uint8_t { Nothing, RegularFile, Other, Unknown };

struct Found {
    Standing standing = Standing::Nothing;
    std::string words;  // what stands there, for Other; the reason, for Unknown
};

Found look_at(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return {};
        return {Standing::Unknown, reason(errno)};
    }
    if (S_ISREG(status.st_mode)) return {Standing::RegularFile, {}};
    return {Standing::Other, describe_non_regular(path)};
}

std::string refusal(const std::filesystem::path& path, const std::string& what,
                    const OutputRules& rules) {
    return path.string() + ": " + what +
           ", not a regular file: refused (only a regular file is ever replaced" +
           (rules.dash_is_standard_output ? "; - writes to standard output)" : ")");
}

bool write_all(int descriptor, std::span<const std::uint8_t> bytes, int& error) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(descriptor, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = put < 0 ? errno : ENOSPC;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

}  // namespace

std::string describe_non_regular(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return {};
    if (!S_ISLNK(status.st_mode)) return std::string(kind_of(status.st_mode));
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) return "a symbolic link to nothing";
    return "a symbolic link to " + std::string(kind_of(target.st_mode));
}

OutputTarget::OutputTarget(std::filesystem::path path, std::string temporary, int descriptor,
                           bool replace_existing, const OutputRules& rules)
    : path_(std::move(path)),
      temporary_(std::move(temporary)),
      descriptor_(descriptor),
      replace_existing_(replace_existing),
      standard_output_(temporary_.empty()) {
    rules_.dash_is_standard_output = rules.dash_is_standard_output;
}

OutputTarget::~OutputTarget() {
    discard();
}

void OutputTarget::discard() {
    if (is_standard_output()) return;
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    ::unlink(temporary_.c_str());
    temporary_.clear();
}

std::unique_ptr<OutputTarget> OutputTarget::open(const std::filesystem::path& path,
                                                 const OutputRules& rules, OutputProblem& problem) {
    if (rules.dash_is_standard_output && path == STANDARD_OUTPUT_NAME) {
        return std::unique_ptr<OutputTarget>(
            new OutputTarget(path, {}, STDOUT_FILENO, false, rules));
    }
    const Found found = look_at(path);
    switch (found.standing) {
        case Standing::Unknown:
            problem.message = path.string() + ": " + found.words;
            return nullptr;
        case Standing::Other:
            problem.message = refusal(path, found.words, rules);
            return nullptr;
        case Standing::RegularFile:
            if (!rules.replace_existing) {
                problem.message =
                    path.string() + ": exists, kept" +
                    (rules.keep_hint.empty() ? std::string() : " " + std::string(rules.keep_hint));
                return nullptr;
            }
            break;
        case Standing::Nothing:
            break;
    }
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Hidden, unique, and in the output's own folder, so that the rename stays on one file
    // system and two programs writing the same name never share a temporary.
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        problem.error_number = errno;
        problem.message = path.string() + ": cannot create a file in " + folder.string() + ": " +
                          reason(problem.error_number);
        return nullptr;
    }
    // mkostemp makes the file private; an output is an ordinary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(descriptor, 0666 & ~mask);
    // A name that stood free is taken only while it still is.
    const bool replace = found.standing == Standing::RegularFile;
    return std::unique_ptr<OutputTarget>(
        new OutputTarget(path, std::move(temporary), descriptor, replace, rules));
}

bool OutputTarget::write(std::span<const std::uint8_t> bytes, OutputProblem& problem) {
    if (descriptor_ < 0) {
        problem.message = path_.string() + ": cannot write: the output was already given up";
        return false;
    }
    int error = 0;
    if (write_all(descriptor_, bytes, error)) return true;
    problem.error_number = error;
    problem.message = path_.string() + ": cannot write: " + reason(error);
    discard();
    return false;
}

bool OutputTarget::write(std::string_view text, OutputProblem& problem) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                 problem);
}

bool OutputTarget::commit(OutputProblem& problem) {
    if (descriptor_ < 0) {
        problem.message = path_.string() + ": cannot write: the output was already given up";
        return false;
    }
    if (is_standard_output()) {
        // A pipe or a terminal has nothing to flush to a disk; what the kernel took is out.
        return true;
    }
    const bool flushed = ::fsync(descriptor_) == 0;
    const int flush_error = errno;
    const bool closed = ::close(descriptor_) == 0;
    const int close_error = errno;
    descriptor_ = -1;
    if (!flushed || !closed) {
        problem.error_number = !flushed ? flush_error : close_error;
        problem.message = path_.string() + ": cannot write: " + reason(problem.error_number);
        discard();
        return false;
    }
    // Whatever came to stand at the name while the bytes were written is looked at again.
    const Found found = look_at(path_);
    if (found.standing == Standing::Other || found.standing == Standing::Unknown) {
        problem.message = found.standing == Standing::Other ? refusal(path_, found.words, rules_)
                                                            : path_.string() + ": " + found.words;
        discard();
        return false;
    }
    const bool renamed = replace_existing_ && found.standing == Standing::RegularFile
                             ? ::rename(temporary_.c_str(), path_.c_str()) == 0
                             : rename_without_replacing(temporary_, path_);
    if (!renamed) {
        const int error = errno;
        problem.error_number = error;
        problem.message = !replace_existing_ && error == EEXIST
                              ? path_.string() + ": a file appeared there meanwhile, kept"
                              : path_.string() + ": cannot rename into place: " + reason(error);
        discard();
        return false;
    }
    temporary_.clear();
    flush_folder_of(path_);
    return true;
}

bool write_output(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                  const OutputRules& rules, OutputProblem& problem) {
    std::unique_ptr<OutputTarget> target = OutputTarget::open(path, rules, problem);
    return target && target->write(bytes, problem) && target->commit(problem);
}

}  // namespace odflash
