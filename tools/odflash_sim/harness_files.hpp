#pragma once
// The host files of an odflash-sim run. The drive's flash file is held for the whole run, so
// that no other run on the same file reads it meanwhile or puts the flash it leaves in its
// place; the screens and figures are written after the run. Every one of them goes through the
// host's output rules (platform/linux/output_target.hpp): a unique temporary renamed into
// place, and nothing but a regular file ever replaced.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace odflash::sim {

// An output written after the run, looked at before it: refused when something other than a
// regular file stands at the name or its folder takes no new file, so that a typo in a path is
// a bad option and not a run whose result is lost. Nothing is left at the name.
bool check_output(const std::string& path, std::string& error);
bool write_output_file(const std::string& path, std::span<const std::uint8_t> bytes,
                       std::string& error);

// The drive's flash file: the bytes as the chip holds them, or a banked image such as a backup
// of a real drive, read by the update's own parser (bank n at n * 10000h) and written back as
// a banked image, so that a backup makes a twin of the drive it was taken from.
enum class FlashFileForm : std::uint8_t { RawBytes, BankedHex };
struct FlashFile {
    std::vector<std::uint8_t> bytes;
    FlashFileForm form = FlashFileForm::RawBytes;
};

// The drive's flash bus reaches 512 KiB: no flash file holds more.
inline constexpr std::uint32_t MAX_FLASH_FILE_BYTES = 0x80000;

// The flash file of a banked image (its first visible byte a colon) or a raw dump, streamed
// from the open file: never more is read into memory than the bus reaches, whatever the file's
// length. Nothing, with `error` empty, for an empty file; an image that does not read, or one
// too large, is an error with its reason.
std::optional<FlashFile> read_flash_file(const std::string& path, int descriptor,
                                         std::string& error);

class FlashFileHold {
  public:
    // The file locked for this run (flock, so it goes with the process however it ends) and
    // read. A name that holds nothing, or an empty file (what a run on a new drive holds while
    // it runs), is a new drive: an empty file is made there and locked. Nullptr, with the
    // reason, when another run holds the file or something other than a regular file stands
    // at the name.
    static std::unique_ptr<FlashFileHold> take(const std::string& path, std::string& error);
    // An empty file made for a new drive and never saved is removed again.
    ~FlashFileHold();
    FlashFileHold(const FlashFileHold&) = delete;
    FlashFileHold& operator=(const FlashFileHold&) = delete;

    // None for a new drive.
    const std::optional<FlashFile>& contents() const { return contents_; }
    // Written through a temporary file and a rename, so a run cut short never leaves half a
    // flash. The lock stays until the hold goes.
    bool save(const std::vector<std::uint8_t>& bytes, FlashFileForm form, std::string& error);

  private:
    FlashFileHold(std::string path, int descriptor, bool made_here);

    std::string path_;
    int descriptor_;
    bool made_here_;
    bool saved_ = false;
    std::optional<FlashFile> contents_;
};

}  // namespace odflash::sim
