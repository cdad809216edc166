#include "platform/host_text_file.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/ascii_text.hpp"

namespace odflash {

namespace {

constexpr int END_OF_FILE = -1;
constexpr int CARRIAGE_RETURN = 0x0D;
constexpr int DOS_END_OF_FILE_MARK = 0x1A;

// DOS text mode over a raw byte source: carriage returns vanish and a 1Ah byte is the end of
// the file, whatever follows it. Once the end or an error is met every later read answers -1
// too. read_byte goes through a chunk of the file; read_bytes reads the file straight into the
// caller's buffer and applies the rules there, so a long file is never copied twice.
class TextModeFile : public TextFile {
  public:
    int read_byte() final {
        while (!ended_) {
            if (next_ == chunk_.size() && !refill()) {
                break;
            }
            const std::uint8_t byte = chunk_[next_++];
            if (byte == DOS_END_OF_FILE_MARK) {
                ended_ = true;
                met_mark_ = true;
            } else if (byte != CARRIAGE_RETURN) {
                return byte;
            }
        }
        return END_OF_FILE;
    }

    std::size_t read_bytes(std::uint8_t* buffer, std::size_t size) final {
        std::size_t count = 0;
        while (count < size && !ended_) {
            if (next_ < chunk_.size()) {
                // What read_byte left of its chunk first.
                const std::size_t take = std::min(chunk_.size() - next_, size - count);
                std::memcpy(buffer + count, chunk_.data() + next_, take);
                next_ += take;
                count += apply_text_rules(buffer + count, take);
                continue;
            }
            const std::size_t got = read_raw(buffer + count, size - count);
            if (got == 0) {
                ended_ = true;
                break;
            }
            count += apply_text_rules(buffer + count, got);
        }
        return count;
    }

    bool ended_at_dos_mark() const final { return met_mark_; }

    bool rewind() final {
        if (!restart_raw()) {
            return false;
        }
        chunk_ = {};
        next_ = 0;
        ended_ = false;
        met_mark_ = false;
        return true;
    }

  protected:
    // The next raw bytes of the file; empty at its end or after a read error.
    virtual std::span<const std::uint8_t> next_chunk() = 0;
    // Up to size raw bytes of the file into buffer; 0 at its end or after a read error.
    virtual std::size_t read_raw(std::uint8_t* buffer, std::size_t size) = 0;
    // The raw reading back at the first byte of the file; false when it cannot go back.
    virtual bool restart_raw() = 0;

  private:
    // An empty chunk is final: it sets ended_, which both readers test before they would ask for
    // another one.
    bool refill() {
        chunk_ = next_chunk();
        next_ = 0;
        if (chunk_.empty()) {
            ended_ = true;
            return false;
        }
        return true;
    }

    // The text-mode bytes of raw bytes, in place: cut at a 1Ah (which ends the file), carriage
    // returns squeezed out. Answers how many are left.
    std::size_t apply_text_rules(std::uint8_t* bytes, std::size_t size) {
        if (const void* mark = std::memchr(bytes, DOS_END_OF_FILE_MARK, size)) {
            size = static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - bytes);
            ended_ = true;
            met_mark_ = true;
        }
        auto* out = static_cast<std::uint8_t*>(std::memchr(bytes, CARRIAGE_RETURN, size));
        if (out == nullptr) {
            return size;
        }
        const std::uint8_t* const end = bytes + size;
        for (const std::uint8_t* in = out + 1; in < end;) {
            const auto* next = static_cast<const std::uint8_t*>(
                std::memchr(in, CARRIAGE_RETURN, static_cast<std::size_t>(end - in)));
            if (next == nullptr) next = end;
            const auto length = static_cast<std::size_t>(next - in);
            std::memmove(out, in, length);
            out += length;
            in = next + 1;
        }
        return static_cast<std::size_t>(out - bytes);
    }

    std::span<const std::uint8_t> chunk_;
    std::size_t next_ = 0;
    bool ended_ = false;
    bool met_mark_ = false;
};

class HostTextFile final : public TextModeFile {
  public:
    explicit HostTextFile(std::FILE* stream) : stream_(stream) {
        // read_bytes reads straight into its caller's buffer: no buffer of the stream's own.
        std::setvbuf(stream_, nullptr, _IONBF, 0);
    }
    ~HostTextFile() override { std::fclose(stream_); }
    HostTextFile(const HostTextFile&) = delete;
    HostTextFile& operator=(const HostTextFile&) = delete;

    bool read_failed() const override { return failed_; }

  private:
    static constexpr std::size_t CHUNK_BYTES = 64 * 1024;

    // A short read is the end of the file or an error; the bytes before either still count.
    std::size_t read_raw(std::uint8_t* buffer, std::size_t size) override {
        if (stopped_) {
            return 0;
        }
        const std::size_t got = std::fread(buffer, 1, size, stream_);
        stopped_ = got < size;
        failed_ = failed_ || std::ferror(stream_) != 0;
        return got;
    }

    bool restart_raw() override {
        // A pipe has no start to go back to: the seek fails with ESPIPE.
        if (std::fseek(stream_, 0, SEEK_SET) != 0) {
            return false;
        }
        std::clearerr(stream_);
        stopped_ = false;
        failed_ = false;
        return true;
    }

    std::span<const std::uint8_t> next_chunk() override {
        // Only a reader byte by byte needs the chunk.
        if (buffer_.empty()) buffer_.resize(CHUNK_BYTES);
        return std::span<const std::uint8_t>(buffer_.data(),
                                             read_raw(buffer_.data(), buffer_.size()));
    }

    std::FILE* stream_;
    std::vector<std::uint8_t> buffer_;
    bool stopped_ = false;
    bool failed_ = false;
};

class MemoryTextFile final : public TextModeFile {
  public:
    explicit MemoryTextFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  private:
    std::span<const std::uint8_t> next_chunk() override {
        const std::span<const std::uint8_t> rest = std::span(bytes_).subspan(next_);
        next_ = bytes_.size();
        return rest;
    }

    std::size_t read_raw(std::uint8_t* buffer, std::size_t size) override {
        const std::size_t take = std::min(size, bytes_.size() - next_);
        if (take != 0) std::memcpy(buffer, bytes_.data() + next_, take);
        next_ += take;
        return take;
    }

    bool restart_raw() override {
        next_ = 0;
        return true;
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t next_ = 0;
};

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// The entry of directory that answers to the component: the exact name, else the one entry
// whose name differs only in case. Nothing when there is none or more than one.
std::optional<std::filesystem::path> find_entry(const std::filesystem::path& directory,
                                                const std::string& component) {
    std::error_code error;
    const std::filesystem::path exact = directory / component;
    // symlink_status does not follow a link, so a link whose target is gone still counts as an
    // entry.
    if (std::filesystem::exists(std::filesystem::symlink_status(exact, error))) {
        return exact;
    }
    // A directory scan leaves out these two names, so there is nothing to look for.
    if (component == "." || component == "..") {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> found;
    std::filesystem::directory_iterator entries(directory, error);
    if (error) {
        return std::nullopt;
    }
    for (const std::filesystem::directory_entry& entry : entries) {
        if (same_in_any_case(entry.path().filename().native(), component)) {
            // A second match makes the name ambiguous: with Fw.hex and FW.HEX present, fw.hex
            // answers to neither.
            if (found) {
                return std::nullopt;
            }
            found = entry.path();
        }
    }
    return found;
}

std::string shown_folder(const std::filesystem::path& folder) {
    // Normalizing drops the leading "./" that relative lookups start from, so "./IMG" is shown as
    // IMG.
    const std::filesystem::path normal = folder.lexically_normal();
    return normal == "." ? std::string("the current folder") : "the folder " + normal.string();
}

// The entries of the folder whose names equal `name` without regard to case, sorted.
std::vector<std::string> entries_named(const std::filesystem::path& folder,
                                       const std::string& name) {
    std::vector<std::string> found;
    std::error_code error;
    // When the folder cannot be opened, the iterator starts at its end and the list stays empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (same_in_any_case(entry.path().filename().native(), name)) {
            found.push_back(entry.path().filename().string());
        }
    }
    // Directory order is unspecified; sorting gives messages the same order each time.
    std::sort(found.begin(), found.end());
    return found;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " and ") + name;
    return text;
}

bool names_regular_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// The folder a DOS name's last component lies in, each folder of the path found by find_entry,
// and that last component; nothing when a folder is not there or the name ends in a separator.
struct NameInFolder {
    std::filesystem::path folder;
    std::string last_component;
};

std::optional<NameInFolder> find_folder_of(const std::string& dos_name) {
    if (dos_name.empty() || is_separator(dos_name.back())) {
        return std::nullopt;
    }
    // A leading separator starts the walk at the root. It also yields an empty first component,
    // which is skipped below just like the one between doubled separators.
    std::filesystem::path current = is_separator(dos_name.front()) ? "/" : ".";
    std::size_t start = 0;
    // For \IMG\fw.hex, current moves from / to the entry that answers to IMG, and fw.hex is
    // returned as typed. The last component is not looked up, because for a new file there is no
    // entry yet.
    for (;;) {
        std::size_t end = start;
        while (end < dos_name.size() && !is_separator(dos_name[end])) {
            ++end;
        }
        std::string component = dos_name.substr(start, end - start);
        if (end == dos_name.size()) {
            return NameInFolder{current, std::move(component)};
        }
        if (!component.empty()) {
            const std::optional<std::filesystem::path> entry = find_entry(current, component);
            if (!entry) {
                return std::nullopt;
            }
            current = *entry;
        }
        start = end + 1;
    }
}

}  // namespace

std::optional<std::filesystem::path> find_host_file(const std::string& dos_name) {
    if (dos_name.empty()) {
        return std::nullopt;
    }
    // The name is first tried exactly as the host understands it, so a direct hit wins before any
    // matching without regard to case.
    if (names_regular_file(dos_name)) {
        return std::filesystem::path(dos_name);
    }
    const std::optional<NameInFolder> place = find_folder_of(dos_name);
    if (!place) {
        return std::nullopt;
    }
    const std::optional<std::filesystem::path> entry =
        find_entry(place->folder, place->last_component);
    // find_entry also answers with folders and dangling links; this test follows links, so a link
    // to a regular file passes and those do not.
    if (!entry || !names_regular_file(*entry)) {
        return std::nullopt;
    }
    return entry;
}

std::optional<std::filesystem::path> host_path_for_new_file(const std::string& dos_name) {
    const std::optional<NameInFolder> place = find_folder_of(dos_name);
    if (!place || place->last_component == "." || place->last_component == "..") {
        return std::nullopt;
    }
    // The folders carry the spelling found on disk, the last component the one typed. Whether the
    // name is already in use is not checked here; host_name_taken answers that.
    return place->folder / place->last_component;
}

bool host_name_taken(const std::string& dos_name) {
    std::error_code error;
    if (!dos_name.empty() &&
        std::filesystem::exists(std::filesystem::symlink_status(dos_name, error))) {
        return true;
    }
    const std::optional<NameInFolder> place = find_folder_of(dos_name);
    if (!place) {
        return false;
    }
    std::filesystem::directory_iterator entries(place->folder, error);
    if (error) {
        return false;
    }
    // One match in any case is enough. Two names that differ only in case count as taken here,
    // although find_entry would answer with nothing for them.
    for (const std::filesystem::directory_entry& entry : entries) {
        if (same_in_any_case(entry.path().filename().native(), place->last_component)) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<TextFile> open_host_text_file(const std::string& dos_name) {
    const std::optional<std::filesystem::path> path = find_host_file(dos_name);
    if (!path) {
        return nullptr;
    }
    // Binary mode keeps the C library from translating anything, so the text rules are applied
    // once, in TextModeFile.
    std::FILE* stream = std::fopen(path->c_str(), "rb");
    if (stream == nullptr) {
        return nullptr;
    }
    return std::make_unique<HostTextFile>(stream);
}

// Repeats the steps of the lookup and words the first obstacle it meets, so its order of checks
// has to follow find_folder_of and find_entry.
std::string explain_missing_host_file(const std::string& dos_name) {
    if (dos_name.empty()) {
        return "no name was given";
    }
    // The folders on the way, as the lookup takes them; then the last component on its own.
    std::filesystem::path folder = is_separator(dos_name.front()) ? "/" : ".";
    // For IMG\FW.HEX this stops at 4: the folders lie before it and the name starts there. Without
    // a separator it reaches 0 and the folder loop does not run.
    std::size_t last_start = dos_name.size();
    while (last_start > 0 && !is_separator(dos_name[last_start - 1])) {
        --last_start;
    }
    for (std::size_t start = 0; start < last_start;) {
        std::size_t end = start;
        while (end < last_start && !is_separator(dos_name[end])) {
            ++end;
        }
        const std::string component = dos_name.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        if (const std::optional<std::filesystem::path> entry = find_entry(folder, component)) {
            folder = *entry;
            continue;
        }
        // find_entry gives nothing both for no match and for several; listing the matches tells
        // the two apart.
        const std::vector<std::string> twins = entries_named(folder, component);
        if (twins.size() > 1) {
            return joined(twins) + " in " + shown_folder(folder) +
                   " differ only in case, so neither is taken: keep one of them";
        }
        return "there is no folder " + component + " in " + shown_folder(folder);
    }
    const std::string name = dos_name.substr(last_start);
    const std::vector<std::string> matches = entries_named(folder, name);
    if (matches.size() > 1) {
        return joined(matches) + " in " + shown_folder(folder) +
               " differ only in case, so neither is taken: keep one of them";
    }
    std::error_code error;
    if (matches.size() == 1) {
        const std::filesystem::path path = folder / matches.front();
        if (std::filesystem::is_directory(path, error)) {
            return matches.front() + " in " + shown_folder(folder) +
                   " is a folder, not an image file";
        }
        if (!std::filesystem::is_regular_file(path, error)) {
            return matches.front() + " in " + shown_folder(folder) + " is not a regular file";
        }
        // The name leads to one regular file, so the lookup is not what failed; opening or reading
        // is what remains.
        return matches.front() + " in " + shown_folder(folder) + " cannot be read";
    }
    constexpr std::string_view EXTENSION = ".HEX";
    // The length test asks for at least one character before the doubled extension. FW.HEX.HEX
    // loses its last four characters, and the hint is given only if FW.HEX is then found.
    if (name.size() > 2 * EXTENSION.size() &&
        same_in_any_case(std::string_view(name).substr(name.size() - 2 * EXTENSION.size()),
                         ".HEX.HEX") &&
        find_host_file(dos_name.substr(0, dos_name.size() - EXTENSION.size()))) {
        return "the extension was typed as part of the name: give the name without .HEX";
    }
    return "there is no file " + name + " (in any case of its letters) in " + shown_folder(folder);
}

std::unique_ptr<TextFile> make_stream_text_file(std::FILE* stream) {
    return std::make_unique<HostTextFile>(stream);
}

std::string explain_uncreatable_host_file(const std::string& dos_name, int error_number) {
    if (dos_name.empty()) {
        return "no name was given";
    }
    if (host_name_taken(dos_name)) {
        return dos_name + " exists";
    }
    const std::optional<NameInFolder> place = find_folder_of(dos_name);
    if (!place) {
        // The folder walk says which folder is missing, as it does for a file to read.
        return explain_missing_host_file(dos_name);
    }
    return shown_folder(place->folder) + " takes no new file (" +
           (error_number != 0 ? std::string(std::strerror(error_number)) : "no reason given") + ")";
}

std::unique_ptr<TextFile> make_memory_text_file(std::vector<std::uint8_t> bytes) {
    return std::make_unique<MemoryTextFile>(std::move(bytes));
}

std::vector<std::uint8_t> text_mode_bytes(std::vector<std::uint8_t> bytes) {
    // The size has to be taken before bytes is moved into the file object. Filtering never adds
    // bytes, so this is room enough, and the text is then cut to the count that was read.
    std::vector<std::uint8_t> text(bytes.size());
    MemoryTextFile file(std::move(bytes));
    text.resize(file.read_bytes(text.data(), text.size()));
    return text;
}

}  // namespace odflash
