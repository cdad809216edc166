#pragma once
// The files the tool reads and writes, as a DOS program sees them: names are DOS names, each
// folder of the path found without regard to the case of its letters, and a file counts as there
// when any entry answers to its name in any case. Every file comes as an owning handle: it is
// closed when the handle goes, and an output file can be closed first to learn whether the close
// lost written bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace odflash {

// A file opened for reading in DOS text mode: carriage returns are dropped, byte 1Ah ends the
// file, and read_byte answers -1 at the end or on a read error.
class TextFile {
  public:
    virtual ~TextFile() = default;
    virtual int read_byte() = 0;
    // Up to size bytes by the same rules as read_byte; fewer (0 included) only where read_byte
    // would have answered -1, at the end of the file or on a read error. Readers of long files
    // use it to avoid a call per byte.
    virtual std::size_t read_bytes(std::uint8_t* buffer, std::size_t size) {
        std::size_t count = 0;
        for (; count < size; ++count) {
            const int byte = read_byte();
            if (byte < 0) {
                break;
            }
            buffer[count] = static_cast<std::uint8_t>(byte);
        }
        return count;
    }
    // True once a read has met an error of the medium rather than the end of the file; both
    // answer -1, and only a reader that tells them apart asks.
    virtual bool read_failed() const { return false; }
    // True once the reading has ended at a byte 1Ah, the DOS end-of-file mark, rather than at
    // the file's end; a reader that explains an early end asks.
    virtual bool ended_at_dos_mark() const { return false; }
    // Back to the first byte for another reading of the same open file, as a seek to its start
    // does: whatever has become of its name since (removed, renamed, replaced), the bytes read
    // are this file's. The end, the DOS mark and a read error met before are forgotten. False
    // when the file cannot go back, as a pipe cannot, or the seek fails.
    virtual bool rewind() { return false; }
};

// A file being written, byte for byte as given (no text-mode conversion on the way out).
class OutputFile {
  public:
    // Closes the file if close() has not, and forgets what the close answered.
    virtual ~OutputFile() = default;
    // False when not every byte could be written: a full disk, a failed medium. What was
    // written before stays in the file.
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;
    // True once everything written so far is on the disk itself, not only in a cache.
    virtual bool flush_to_disk() = 0;
    // False when the close reports that written bytes were lost (on some file systems the first
    // news of a full disk). Once closed, the file takes no more bytes; a second close answers
    // true.
    virtual bool close() = 0;
};

using TextFileHandle = std::unique_ptr<TextFile>;
using OutputFileHandle = std::unique_ptr<OutputFile>;

// A folder tree to read and write files in: the host's own, or one the simulated PC keeps.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Nothing when the file cannot be opened.
    virtual TextFileHandle open_text_file(const std::string& name) = 0;
    // Why open_text_file found nothing under the name, in a few words; empty when it cannot
    // tell.
    virtual std::string explain_missing_file(const std::string& name) = 0;

    // True when a file or folder answers to the name.
    virtual bool file_exists(const std::string& name) = 0;
    // A new, empty file of that name; nothing when one exists already (it is never replaced or
    // truncated) or it cannot be created.
    virtual OutputFileHandle create_output_file(const std::string& name) = 0;
    // Why the last create_output_file of the name made no file, in a few words; empty when it
    // cannot tell.
    virtual std::string explain_uncreatable_file(const std::string& name) = 0;
    // Gives the closed file `from` the name `to` in one step, so the file is either under its
    // old name or whole under the new one; false, with nothing changed, when a file of the new
    // name exists or the rename fails.
    virtual bool rename_file(const std::string& from, const std::string& to) = 0;
    // False when no such file could be removed.
    virtual bool remove_file(const std::string& name) = 0;
    // The file of that name opened to add to its end, made when there is none; nothing when it
    // can be neither opened nor made (a read-only folder, a full disk). For the run log, which
    // only ever grows.
    virtual OutputFileHandle open_append_file(const std::string& name) = 0;

  protected:
    FileSystem() = default;
    FileSystem(const FileSystem&) = default;
    FileSystem& operator=(const FileSystem&) = default;
};

}  // namespace odflash
