#include "platform/host_files/host_file_system.hpp"

#include <cerrno>

#include "platform/host_files/host_append_file.hpp"
#include "platform/host_files/host_output_file.hpp"
#include "platform/host_text_file.hpp"

namespace odflash {

TextFileHandle HostFileSystem::open_text_file(const std::string& name) {
    return open_host_text_file(name);
}

std::string HostFileSystem::explain_missing_file(const std::string& name) {
    return explain_missing_host_file(name);
}

bool HostFileSystem::file_exists(const std::string& name) {
    return host_name_taken(name);
}

OutputFileHandle HostFileSystem::create_output_file(const std::string& name) {
    errno = 0;
    OutputFileHandle file = create_posix_output_file(name);
    if (!file) create_error_ = errno;
    return file;
}

std::string HostFileSystem::explain_uncreatable_file(const std::string& name) {
    return explain_uncreatable_host_file(name, create_error_);
}

bool HostFileSystem::rename_file(const std::string& from, const std::string& to) {
    return rename_posix_file(from, to);
}

bool HostFileSystem::remove_file(const std::string& name) {
    return remove_posix_file(name);
}

OutputFileHandle HostFileSystem::open_append_file(const std::string& name) {
    return open_posix_append_file(name);
}

}  // namespace odflash
