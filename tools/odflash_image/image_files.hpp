#pragma once
// The files odflash-image reads and writes. Names are looked up as the update looks up its
// image (the exact name, else without regard to case, "\" or "/" between components), and a
// name without an extension that names no file is tried with ".HEX" as odflash NAME would. A
// banked image is read through the same text-mode reader as the update's; anything else of a
// whole number of 64 KiB banks is a raw dump. Outputs go to a temporary name in the same folder
// and are renamed into place; an existing output is kept unless forced.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/banked_image.hpp"

namespace odflash::image_tool {

enum class ImageForm : std::uint8_t {
    BankedHex,  // the drive's banked Intel HEX, sound or not
    RawBytes,   // a dump of whole 64 KiB banks, as the flash holds them
};

struct ImageFile {
    std::string name;            // as given
    std::filesystem::path path;  // the file it names
    ImageForm form = ImageForm::BankedHex;
    std::vector<std::uint8_t> raw;   // the file's bytes
    std::vector<std::uint8_t> text;  // BankedHex: the bytes the update's reader sees
    BankedImage image;               // BankedHex: as read; RawBytes: the dump's bytes
    // BankedHex: the file holds a byte 1Ah, which ends a file read in text mode.
    bool ends_at_dos_mark = false;
};

// An I/O problem in words, for exit status 2.
struct FileProblem {
    std::string message;
};

// Reads a file that must be a banked image (check, info, to-bin).
std::optional<ImageFile> read_banked_file(const std::string& name, FileProblem& problem);
// Reads a file that may be either form (diff): a text that reads as a sound banked image, or
// one that starts like one (its first visible byte a colon), is taken as banked HEX; anything
// else must be a whole number of 64 KiB banks.
std::optional<ImageFile> read_any_image_file(const std::string& name, FileProblem& problem);
// Reads a raw dump of whole 64 KiB banks (from-bin).
std::optional<ImageFile> read_raw_file(const std::string& name, FileProblem& problem);

// Writes bytes to name by way of a temporary file and a rename, or to standard output for "-".
// An output that exists (by the same lookup as inputs) is replaced only when forced, and only
// when it is a regular file: a device, FIFO, socket, folder or link is never replaced.
bool write_output_file(const std::string& name, std::span<const std::uint8_t> bytes, bool force,
                       FileProblem& problem);

}  // namespace odflash::image_tool
