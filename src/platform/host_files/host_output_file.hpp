#pragma once
// Writing files on the host with the POSIX calls: a new file is created exclusively (an existing
// one is never truncated), written with write(2) until every byte is out, flushed with fsync(2),
// and moved into place with a rename that refuses to replace a file, after which the folder is
// flushed too so that the new name survives a power cut. Names are DOS names, found as
// host_text_file.hpp finds them.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/machine.hpp"

namespace odflash {

class PosixOutputFile final : public OutputFile {
  public:
    explicit PosixOutputFile(int descriptor) : descriptor_(descriptor) {}
    ~PosixOutputFile() override;
    PosixOutputFile(const PosixOutputFile&) = delete;
    PosixOutputFile& operator=(const PosixOutputFile&) = delete;

    bool write(std::span<const std::uint8_t> bytes) override;
    bool flush_to_disk() override;
    // False when close(2) reports an error (on some file systems the first news of a full disk).
    bool close() override;

  private:
    int descriptor_;
};

// nullptr when a file of the name exists, its folder is not there or open(2) refuses.
std::unique_ptr<PosixOutputFile> create_posix_output_file(const std::string& dos_name);
bool rename_posix_file(const std::string& from, const std::string& to);
bool remove_posix_file(const std::string& dos_name);

// rename(2) without replacing: false, and `to` as it was, when anything stands at `to`.
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// The folder's entry of a renamed file is data of the folder: without this a power cut can leave
// the file under its old name or under none.
void flush_folder_of(const std::filesystem::path& path);

}  // namespace odflash
