#include "platform/host_files/host_append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_text_file.hpp"

namespace odflash {

namespace {

constexpr mode_t NEW_LOG_MODE = 0644;

}  // namespace

std::unique_ptr<PosixOutputFile> open_posix_append_file(const std::string& dos_name) {
    if (const auto found = find_host_file(dos_name)) {
        // A FIFO or a device put there since the look is neither waited on nor written to.
        const int descriptor = ::open(
            found->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (descriptor < 0) return nullptr;
        struct stat status {};
        if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(descriptor);
            return nullptr;
        }
        return std::make_unique<PosixOutputFile>(descriptor);
    }
    // Taken by something that is no regular file, or by two names that differ only in case.
    if (host_name_taken(dos_name)) return nullptr;
    const auto path = host_path_for_new_file(dos_name);
    if (!path) return nullptr;
    const int descriptor =
        ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, NEW_LOG_MODE);
    if (descriptor < 0) return nullptr;
    // The new name is data of the folder: flushed, so that a power cut keeps the log.
    flush_folder_of(*path);
    return std::make_unique<PosixOutputFile>(descriptor);
}

}  // namespace odflash
