#include "platform/sim/sim_disk.hpp"

#include <algorithm>
#include <utility>

#include "platform/host_text_file.hpp"

namespace odflash::sim {

namespace {

void trace_line(const DiskLedger& ledger, std::string_view operation, std::string_view names,
                bool done) {
    if (!ledger.trace) return;
    std::string line = "file ";
    line += operation;
    if (!names.empty()) {
        line += ' ';
        line += names;
    }
    if (!done) line += " failed";
    ledger.trace(line);
}

// A file being read on the disk, counted while open; with the read faults its medium fails
// after a number of bytes of a reading and every read from then on is an error, until the file
// goes back to its start for another reading. With the change fault, `change_file` is called
// once, just before the first rewind; where it answers bytes the reading goes on from them.
class DiskTextFile final : public TextFile {
  public:
    DiskTextFile(TextFileHandle inner, const DiskFaults& faults,
                 std::function<std::optional<std::vector<std::uint8_t>>()> change_file,
                 std::shared_ptr<DiskLedger> ledger)
        : inner_(std::move(inner)),
          good_bytes_(faults.read_error_at_byte),
          reread_good_bytes_(faults.reread_error_at_byte != NO_FAULT ? faults.reread_error_at_byte
                                                                     : faults.read_error_at_byte),
          change_file_(std::move(change_file)),
          ledger_(std::move(ledger)) {
        ++ledger_->open_text_files;
    }
    ~DiskTextFile() override { --ledger_->open_text_files; }
    DiskTextFile(const DiskTextFile&) = delete;
    DiskTextFile& operator=(const DiskTextFile&) = delete;

    int read_byte() override {
        if (!faulty()) return inner_->read_byte();
        if (good_bytes_ == 0) {
            failed_ = true;
            return -1;
        }
        --good_bytes_;
        return inner_->read_byte();
    }
    std::size_t read_bytes(std::uint8_t* buffer, std::size_t size) override {
        if (!faulty()) return inner_->read_bytes(buffer, size);
        return TextFile::read_bytes(buffer, size);
    }
    bool read_failed() const override { return faulty() ? failed_ : inner_->read_failed(); }
    // A failing medium hides the mark it may have reached.
    bool ended_at_dos_mark() const override { return !faulty() && inner_->ended_at_dos_mark(); }

    bool rewind() override {
        std::optional<std::vector<std::uint8_t>> changed;
        if (change_file_) changed = std::exchange(change_file_, nullptr)();
        if (changed) {
            inner_ = make_memory_text_file(std::move(*changed));
        } else if (!inner_->rewind()) {
            return false;
        }
        good_bytes_ = reread_good_bytes_;
        failed_ = false;
        return true;
    }

  private:
    bool faulty() const { return good_bytes_ != NO_FAULT; }

    TextFileHandle inner_;
    std::uint64_t good_bytes_;
    std::uint64_t reread_good_bytes_;
    std::function<std::optional<std::vector<std::uint8_t>>()> change_file_;
    bool failed_ = false;
    std::shared_ptr<DiskLedger> ledger_;
};

// A file being written on the disk, counted while open, on a medium with room for a limited
// number of its bytes: the write that does not fit stores what fits and fails, and so does
// every later one, as on a full disk.
class DiskOutputFile final : public OutputFile {
  public:
    DiskOutputFile(OutputFileHandle inner, std::string name, std::uint64_t room, bool traced,
                   std::shared_ptr<DiskLedger> ledger)
        : inner_(std::move(inner)),
          name_(std::move(name)),
          room_(room),
          traced_(traced),
          ledger_(std::move(ledger)) {
        ++ledger_->open_output_files;
    }
    ~DiskOutputFile() override {
        close();
        --ledger_->open_output_files;
    }
    DiskOutputFile(const DiskOutputFile&) = delete;
    DiskOutputFile& operator=(const DiskOutputFile&) = delete;

    bool write(std::span<const std::uint8_t> bytes) override {
        if (full_ || closed_) return false;
        const auto fits = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), room_));
        room_ -= fits;
        if (fits != 0 && !inner_->write(bytes.first(fits))) full_ = true;
        if (fits < bytes.size()) full_ = true;
        return !full_;
    }
    bool flush_to_disk() override { return !closed_ && inner_->flush_to_disk(); }
    bool close() override {
        if (closed_) return true;
        closed_ = true;
        const bool closed = inner_->close();
        if (traced_) trace_line(*ledger_, "close", name_, closed);
        return closed;
    }

  private:
    OutputFileHandle inner_;
    std::string name_;
    std::uint64_t room_;
    bool traced_;
    bool full_ = false;
    bool closed_ = false;
    std::shared_ptr<DiskLedger> ledger_;
};

}  // namespace

SimDisk::SimDisk(FileSystem& folder, const DiskFaults& faults,
                 std::function<void(std::string_view)> trace, FileChanger change_file)
    : folder_(folder),
      faults_(faults),
      change_file_(std::move(change_file)),
      ledger_(std::make_shared<DiskLedger>()) {
    ledger_->trace = std::move(trace);
}

SimDisk::~SimDisk() {
    // A file the tool left open outlives the PC's trace.
    ledger_->trace = nullptr;
}

TextFileHandle SimDisk::open_text_file(const std::string& name) {
    TextFileHandle file = folder_.open_text_file(name);
    if (!file) return nullptr;
    std::function<std::optional<std::vector<std::uint8_t>>()> change;
    if (faults_.change_before_reread.any() && change_file_) {
        change = [change_file = change_file_, name, what = faults_.change_before_reread] {
            return change_file(name, what);
        };
    }
    return std::make_unique<DiskTextFile>(std::move(file), faults_, std::move(change), ledger_);
}

std::string SimDisk::explain_missing_file(const std::string& name) {
    return folder_.explain_missing_file(name);
}

bool SimDisk::file_exists(const std::string& name) {
    return folder_.file_exists(name);
}

OutputFileHandle SimDisk::create_output_file(const std::string& name) {
    OutputFileHandle file;
    if (!faults_.read_only) file = folder_.create_output_file(name);
    trace("create", name, file != nullptr);
    return written_through_faults(std::move(file), name, true);
}

std::string SimDisk::explain_uncreatable_file(const std::string& name) {
    return folder_.explain_uncreatable_file(name);
}

bool SimDisk::rename_file(const std::string& from, const std::string& to) {
    const bool done = folder_.rename_file(from, to);
    trace("rename", from + " " + to, done);
    return done;
}

bool SimDisk::remove_file(const std::string& name) {
    const bool done = folder_.remove_file(name);
    trace("remove", name, done);
    return done;
}

OutputFileHandle SimDisk::open_append_file(const std::string& name) {
    if (faults_.read_only) return nullptr;
    return written_through_faults(folder_.open_append_file(name), name, false);
}

OutputFileHandle SimDisk::written_through_faults(OutputFileHandle file, const std::string& name,
                                                 bool traced) {
    if (!file) return nullptr;
    return std::make_unique<DiskOutputFile>(std::move(file), name, faults_.write_error_at_byte,
                                            traced, ledger_);
}

void SimDisk::trace(std::string_view operation, std::string_view names, bool done) {
    trace_line(*ledger_, operation, names, done);
}

}  // namespace odflash::sim
