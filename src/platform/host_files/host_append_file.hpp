#pragma once
// A host file opened to add to its end, for a log that only ever grows: found as DOS would find
// its name, or made in its folder when there is none. Every write(2) goes to the end of the file
// whatever another writer did, and a symbolic link in the file's place is never followed.

#include <memory>
#include <string>

#include "platform/host_files/host_output_file.hpp"

namespace odflash {

// nullptr when the file can be neither opened nor made.
std::unique_ptr<PosixOutputFile> open_posix_append_file(const std::string& dos_name);

}  // namespace odflash
