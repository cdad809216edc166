#pragma once
// The simulated PC's own folder tree, held in memory: files by their DOS names (case folded, "\"
// or "/" between folders), a folder there while a file lies in it. What the tool writes lands
// here for a test to look at, and nothing reaches the host's disk.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/sim/file_change.hpp"

namespace odflash::sim {

class MemoryFolder final : public FileSystem {
  public:
    // Bytes are raw: text-mode rules apply on reading. An existing file of the name is replaced.
    void add_file(std::string_view dos_name, std::vector<std::uint8_t> bytes);
    // The bytes of a file held (added or written), or nullptr.
    const std::vector<std::uint8_t>* file_bytes(std::string_view dos_name) const;
    // The normalised names of the files held.
    std::vector<std::string> file_names() const;
    // The file of that name changed as another program would change it (the
    // file-...-before-reread faults); its new bytes where they changed, which a file open on the
    // old ones does not see by itself.
    std::optional<std::vector<std::uint8_t>> change_file(const std::string& name,
                                                         const FileChange& change);

    TextFileHandle open_text_file(const std::string& name) override;
    std::string explain_missing_file(const std::string& name) override;
    // A folder is there while a file lies in it, so a new file makes the folders of its name.
    bool file_exists(const std::string& name) override;
    OutputFileHandle create_output_file(const std::string& name) override;
    std::string explain_uncreatable_file(const std::string& name) override;
    bool rename_file(const std::string& from, const std::string& to) override;
    bool remove_file(const std::string& name) override;
    OutputFileHandle open_append_file(const std::string& name) override;

  private:
    // Shared with the files open on them, so that a file renamed or removed while open takes
    // its bytes along rather than writing into freed memory.
    using Bytes = std::shared_ptr<std::vector<std::uint8_t>>;
    std::map<std::string, Bytes> files_;  // key: normalised DOS name
};

}  // namespace odflash::sim
