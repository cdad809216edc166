#include "platform/host_files/host_output_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/host_text_file.hpp"

namespace odflash {

namespace {

constexpr mode_t NEW_FILE_MODE = 0644;  // the umask applies

}  // namespace

PosixOutputFile::~PosixOutputFile() {
    close();
}

bool PosixOutputFile::write(std::span<const std::uint8_t> bytes) {
    if (descriptor_ < 0) {
        return false;
    }
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool PosixOutputFile::flush_to_disk() {
    return descriptor_ >= 0 && ::fsync(descriptor_) == 0;
}

bool PosixOutputFile::close() {
    if (descriptor_ < 0) {
        return true;
    }
    const int descriptor = descriptor_;
    descriptor_ = -1;
    // After an interrupted close the descriptor is gone on Linux: never close it twice.
    return ::close(descriptor) == 0;
}

std::unique_ptr<PosixOutputFile> create_posix_output_file(const std::string& dos_name) {
    if (host_name_taken(dos_name)) {
        return nullptr;
    }
    const auto path = host_path_for_new_file(dos_name);
    if (!path) {
        return nullptr;
    }
    const int descriptor =
        ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NEW_FILE_MODE);
    if (descriptor < 0) {
        return nullptr;
    }
    return std::make_unique<PosixOutputFile>(descriptor);
}

bool rename_posix_file(const std::string& from, const std::string& to) {
    const auto from_path = find_host_file(from);
    if (!from_path || host_name_taken(to)) {
        return false;
    }
    const auto to_path = host_path_for_new_file(to);
    if (!to_path || !rename_without_replacing(*from_path, *to_path)) {
        return false;
    }
    flush_folder_of(*to_path);
    return true;
}

bool remove_posix_file(const std::string& dos_name) {
    const auto path = find_host_file(dos_name);
    return path && ::unlink(path->c_str()) == 0;
}

// renameat2 where the file system has it, else a hard link and the removal of the old name, else
// (FAT, which has no links) a plain rename once the new name has been found free.
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    if (::link(from.c_str(), to.c_str()) == 0) {
        return ::unlink(from.c_str()) == 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) {
        return false;
    }
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(to, error))) {
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

void flush_folder_of(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

}  // namespace odflash
