#pragma once
// The simulated PC's disk: a folder tree (the PC's own in memory, or a host folder through the
// host's file system) seen through the disk's faults. A file read fails after a number of
// bytes, or changes on the disk before it is read again from its start, a file written takes a
// number of bytes and then refuses the rest as a full disk does, and a read-only disk makes and
// adds to no file; both folder trees get the same faults. Each create, close, rename and removal of
// a written file leaves a "file ..." line in the trace, and the files still open are counted, so
// that a test can see the tool close what it opened.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/sim/fault_row.hpp"
#include "platform/sim/file_change.hpp"

namespace odflash::sim {

struct DiskFaults {
    // Every opened file reports a read error (-1) once this many bytes have been read from it.
    std::uint64_t read_error_at_byte = NO_FAULT;
    // Every file written takes this many bytes and then refuses the rest, as a full disk does.
    std::uint64_t write_error_at_byte = NO_FAULT;
    // No file can be made or added to, as in a read-only folder; files are still read.
    bool read_only = false;
    // The read error of every later reading of a file from its start, counted from that start.
    std::uint64_t reread_error_at_byte = NO_FAULT;
    // What becomes of a file on its disk just before it is read again from its start.
    FileChange change_before_reread;
};

// Makes the change to the file of that name in the folder tree, as another program would; answers
// the file's new bytes where the open file reads a copy of them (a folder held in memory), nothing
// where it meets the change itself (a host file).
using FileChanger = std::function<std::optional<std::vector<std::uint8_t>>(
    const std::string& name, const FileChange& change)>;

// What the open files tell the disk when they close; it outlives the disk while a file is open.
struct DiskLedger {
    std::size_t open_text_files = 0;
    std::size_t open_output_files = 0;
    std::function<void(std::string_view)> trace;  // empty: nothing is traced
};

class SimDisk final : public FileSystem {
  public:
    // trace receives each "file ..." line; empty, none are made.
    // change_file makes the change_before_reread fault; empty, the fault changes nothing.
    SimDisk(FileSystem& folder, const DiskFaults& faults,
            std::function<void(std::string_view)> trace, FileChanger change_file = {});
    ~SimDisk() override;
    SimDisk(const SimDisk&) = delete;
    SimDisk& operator=(const SimDisk&) = delete;

    // With the read faults, each reading of a file fails after as many bytes as the faults say;
    // with the change fault, the file changes just before its first rewind.
    TextFileHandle open_text_file(const std::string& name) override;
    std::string explain_missing_file(const std::string& name) override;
    bool file_exists(const std::string& name) override;
    // Nothing on a read-only disk; with the write fault, each file takes that many bytes.
    OutputFileHandle create_output_file(const std::string& name) override;
    std::string explain_uncreatable_file(const std::string& name) override;
    bool rename_file(const std::string& from, const std::string& to) override;
    bool remove_file(const std::string& name) override;
    // Left out of the trace, so that the run log changes no run's trace.
    OutputFileHandle open_append_file(const std::string& name) override;

    std::size_t open_text_file_count() const { return ledger_->open_text_files; }
    std::size_t open_output_file_count() const { return ledger_->open_output_files; }

  private:
    OutputFileHandle written_through_faults(OutputFileHandle file, const std::string& name,
                                            bool traced);
    void trace(std::string_view operation, std::string_view names, bool done);

    FileSystem& folder_;
    DiskFaults faults_;
    FileChanger change_file_;
    std::shared_ptr<DiskLedger> ledger_;
};

}  // namespace odflash::sim
