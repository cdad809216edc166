#pragma once
// The host's own folders as the tool's file system, on the real PC and in the simulated one when
// it works in a host folder: files are read in text mode, made with O_EXCL and written with
// write(2) and fsync(2) (host_output_file.hpp), moved with a rename that never replaces a file,
// and added to without following a link (host_append_file.hpp). Names are DOS names, found as
// host_text_file.hpp finds them.

#include <string>

#include "platform/file_system.hpp"

namespace odflash {

class HostFileSystem final : public FileSystem {
  public:
    TextFileHandle open_text_file(const std::string& name) override;
    std::string explain_missing_file(const std::string& name) override;
    bool file_exists(const std::string& name) override;
    OutputFileHandle create_output_file(const std::string& name) override;
    std::string explain_uncreatable_file(const std::string& name) override;
    bool rename_file(const std::string& from, const std::string& to) override;
    bool remove_file(const std::string& name) override;
    OutputFileHandle open_append_file(const std::string& name) override;

  private:
    int create_error_ = 0;  // errno of the last create that failed
};

}  // namespace odflash
