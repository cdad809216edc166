#include "platform/sim/memory_folder.hpp"

#include "platform/ascii_text.hpp"
#include "platform/host_text_file.hpp"

namespace odflash::sim {

namespace {

std::string normalise_dos_name(std::string_view name) {
    std::string result(name);
    for (char& c : result) {
        if (c == '\\') c = '/';
        c = fold_to_upper(c);
    }
    return result;
}

class MemoryOutputFile final : public OutputFile {
  public:
    explicit MemoryOutputFile(std::shared_ptr<std::vector<std::uint8_t>> bytes)
        : bytes_(std::move(bytes)) {}

    bool write(std::span<const std::uint8_t> bytes) override {
        if (!bytes_) return false;
        bytes_->insert(bytes_->end(), bytes.begin(), bytes.end());
        return true;
    }
    bool flush_to_disk() override { return true; }
    bool close() override {
        bytes_.reset();
        return true;
    }

  private:
    std::shared_ptr<std::vector<std::uint8_t>> bytes_;
};

}  // namespace

void MemoryFolder::add_file(std::string_view dos_name, std::vector<std::uint8_t> bytes) {
    files_[normalise_dos_name(dos_name)] =
        std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
}

const std::vector<std::uint8_t>* MemoryFolder::file_bytes(std::string_view dos_name) const {
    const auto found = files_.find(normalise_dos_name(dos_name));
    return found != files_.end() ? found->second.get() : nullptr;
}

std::vector<std::string> MemoryFolder::file_names() const {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files_) names.push_back(name);
    return names;
}

std::optional<std::vector<std::uint8_t>> MemoryFolder::change_file(const std::string& name,
                                                                   const FileChange& change) {
    const auto found = files_.find(normalise_dos_name(name));
    if (found == files_.end()) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> bytes;
    if (change.changes_bytes()) {
        *found->second = changed_bytes(std::move(*found->second), change);
        bytes = *found->second;
    }
    std::string now_named = name;
    if (change.renamed && rename_file(name, name + RENAMED_SUFFIX)) now_named += RENAMED_SUFFIX;
    if (change.removed) remove_file(now_named);
    return bytes;
}

TextFileHandle MemoryFolder::open_text_file(const std::string& name) {
    const auto found = files_.find(normalise_dos_name(name));
    if (found == files_.end()) return nullptr;
    return make_memory_text_file(*found->second);
}

std::string MemoryFolder::explain_missing_file(const std::string&) {
    return "no file of that name was given to the simulated PC";
}

bool MemoryFolder::file_exists(const std::string& name) {
    const std::string key = normalise_dos_name(name);
    const auto after = files_.lower_bound(key);
    return after != files_.end() && (after->first == key || after->first.rfind(key + "/", 0) == 0);
}

OutputFileHandle MemoryFolder::create_output_file(const std::string& name) {
    if (file_exists(name)) return nullptr;
    Bytes& bytes = files_[normalise_dos_name(name)];
    bytes = std::make_shared<std::vector<std::uint8_t>>();
    return std::make_unique<MemoryOutputFile>(bytes);
}

std::string MemoryFolder::explain_uncreatable_file(const std::string& name) {
    if (file_exists(name)) {
        return name + " exists";
    }
    const std::size_t folder_end = name.find_last_of("/\\");
    if (folder_end != std::string::npos && folder_end != 0 &&
        !file_exists(name.substr(0, folder_end))) {
        return "there is no folder " + name.substr(0, folder_end) + " in the simulated PC";
    }
    return {};
}

bool MemoryFolder::rename_file(const std::string& from, const std::string& to) {
    if (file_exists(to)) return false;
    auto node = files_.extract(normalise_dos_name(from));
    if (node.empty()) return false;
    node.key() = normalise_dos_name(to);
    files_.insert(std::move(node));
    return true;
}

bool MemoryFolder::remove_file(const std::string& name) {
    return files_.erase(normalise_dos_name(name)) != 0;
}

OutputFileHandle MemoryFolder::open_append_file(const std::string& name) {
    Bytes& bytes = files_[normalise_dos_name(name)];
    if (!bytes) bytes = std::make_shared<std::vector<std::uint8_t>>();
    return std::make_unique<MemoryOutputFile>(bytes);
}

}  // namespace odflash::sim
