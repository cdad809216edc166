#pragma once
// Where a program on the host writes a file it makes (a converted image, a sample, the
// simulated drive's flash, a screen): bytes go to a temporary file of a unique name in the
// output's own folder and a rename puts them in place once all of them are out and flushed,
// so that nobody ever sees half a file. What stands at the name must be a regular file or
// nothing: a device, a FIFO, a socket, a folder or a symbolic link (whatever it points to) is
// refused before the first byte and again just before the rename, so that no run, forced or
// not, can put a file in the place of /dev/null or write through a link. "-" names standard
// output, where the bytes go as they come, for a program that streams.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace odflash {

struct OutputRules {
    // A regular file that stands at the name is replaced; otherwise it is kept and the output
    // refused with `keep_hint` after "NAME: exists, kept".
    bool replace_existing = true;
    std::string_view keep_hint;
    // "-" is standard output rather than a file of that name.
    bool dash_is_standard_output = false;
};

// Why an output was refused or failed, one line naming the output as the caller gave it.
struct OutputProblem {
    std::string message;
    int error_number = 0;  // the system's reason, when it gave one
};

// What stands at a path now, without following a link: empty when it is a regular file or
// nothing, else a few words for a message ("a character device", "a symbolic link to a
// FIFO").
std::string describe_non_regular(const std::filesystem::path& path);

class OutputTarget {
  public:
    // Nullptr with the reason in `problem` when the name may not be written.
    static std::unique_ptr<OutputTarget> open(const std::filesystem::path& path,
                                              const OutputRules& rules, OutputProblem& problem);

    // The temporary file goes unless commit() put it in place.
    ~OutputTarget();
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    bool write(std::span<const std::uint8_t> bytes, OutputProblem& problem);
    bool write(std::string_view text, OutputProblem& problem);
    // Flushes the bytes to the disk and renames them into place (or flushes standard output).
    // After a false answer nothing of the output is left behind and what stood at the name is
    // as it was.
    bool commit(OutputProblem& problem);

    bool is_standard_output() const { return standard_output_; }

  private:
    OutputTarget(std::filesystem::path path, std::string temporary, int descriptor,
                 bool replace_existing, const OutputRules& rules);
    void discard();

    std::filesystem::path path_;
    std::string temporary_;  // empty for standard output
    int descriptor_;
    bool replace_existing_;
    bool standard_output_;
    OutputRules rules_;  // for the words of a late refusal
};

// The whole output at once: open, write, commit.
bool write_output(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                  const OutputRules& rules, OutputProblem& problem);

}  // namespace odflash
