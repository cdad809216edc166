/*
 * Applies a FileChange to a file on the host: content is rewritten in place first, then the file
 * is renamed, then removed. Byte edits are worked out in memory before anything is written. A step
 * that fails throws, and earlier steps stay in effect.
 */
#include "platform/sim/file_change.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace odflash::sim {

namespace {

[[noreturn]] void refused(const std::string& what, const std::filesystem::path& path,
                          const std::string& reason) {
    throw std::runtime_error("cannot " + what + " " + path.string() + ": " + reason);
}

// EIO stands in when no call has set errno, which relies on change_host_file clearing it first.
std::string errno_text() {
    return std::strerror(errno != 0 ? errno : EIO);
}

}  // namespace

// Each step works on the last one's result: 4 bytes with grows and cut_to 6 give the original plus
// its first two bytes again.
std::vector<std::uint8_t> changed_bytes(std::vector<std::uint8_t> bytes, const FileChange& change) {
    if (change.grows) {
        // insert must not be given a range of the vector it grows.
        const std::vector<std::uint8_t> copy = bytes;
        bytes.insert(bytes.end(), copy.begin(), copy.end());
    }
    if (change.exchanged_at && *change.exchanged_at + 2 < bytes.size()) {
        const auto at = static_cast<std::size_t>(*change.exchanged_at);
        std::swap(bytes[at], bytes[at + 2]);
    }
    if (change.cut_to && *change.cut_to < bytes.size()) {
        bytes.resize(static_cast<std::size_t>(*change.cut_to));
    }
    return bytes;
}

void change_host_file(const std::filesystem::path& path, const FileChange& change) {
    errno = 0;
    if (change.changes_bytes()) {
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        if (file == nullptr) refused("open", path, errno_text());
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[64 * 1024];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        const std::vector<std::uint8_t> changed = changed_bytes(bytes, change);
        const bool written = std::fseek(file, 0, SEEK_SET) == 0 &&
                             std::fwrite(changed.data(), 1, changed.size(), file) == changed.size();
        // fclose comes first so the file is closed even after a failed write, and a failed flush
        // counts too.
        if (std::fclose(file) != 0 || !written) refused("write", path, errno_text());
        std::error_code error;
        // Mode r+b keeps the old length, so a shorter result would leave the old tail behind.
        std::filesystem::resize_file(path, changed.size(), error);
        if (error) refused("cut", path, error.message());
    }
    std::filesystem::path name = path;
    std::error_code error;
    if (change.renamed) {
        std::filesystem::path renamed = path;
        renamed += RENAMED_SUFFIX;
        std::filesystem::rename(path, renamed, error);
        if (error) refused("rename", path, error.message());
        name = renamed;
    }
    // remove returns false without an error when nothing has that name.
    if (change.removed && !std::filesystem::remove(name, error)) {
        refused("remove", name, error ? error.message() : "not there");
    }
}

}  // namespace odflash::sim
