#pragma once
// Another program at work on a file the tool holds open: just before the tool reads the file
// again from its start, the file is changed on its disk as a copy, an editor or a clean-up would
// change it meanwhile. The file-...-before-reread faults set what happens.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace odflash::sim {

struct FileChange {
    bool grows = false;                         // its own bytes added at its end, as cat F >> F
    std::optional<std::uint64_t> exchanged_at;  // the bytes here and two further on exchanged
    std::optional<std::uint64_t> cut_to;        // cut to this many bytes
    bool renamed = false;                       // renamed: .OLD added to its name
    bool removed = false;                       // removed from its folder

    bool changes_bytes() const { return grows || exchanged_at || cut_to; }
    bool any() const { return changes_bytes() || renamed || removed; }
};

// The name a renamed file ends up under.
inline constexpr const char* RENAMED_SUFFIX = ".OLD";

// The file's bytes as the change leaves them: grown first, then exchanged, then cut. An exchange
// that does not fit inside the file leaves the bytes as they are.
std::vector<std::uint8_t> changed_bytes(std::vector<std::uint8_t> bytes, const FileChange& change);

// Changes a file on the host: its bytes in place, the same file that a reader holding it open
// goes on reading, then its name. Throws std::runtime_error when the host refuses a step.
void change_host_file(const std::filesystem::path& path, const FileChange& change);

}  // namespace odflash::sim
