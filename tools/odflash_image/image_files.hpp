#pragma once
// The files odflash-image reads and writes. Names are looked up as the update looks up its
// image (the exact name, else without regard to case, "\" or "/" between components), and a
// name without an extension that names no file is tried with ".HEX" as odflash NAME would. A
// banked image is streamed through the same text-mode reader and parser as the update's, bank
// after bank, so that memory holds one bank and the reading window whatever the file's size;
// anything else of a whole number of 64 KiB banks is a raw dump, read 64 KiB at a time.
// Outputs go to a temporary name in the same folder and are renamed into place; an existing
// output is kept unless forced.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "bank_stream.hpp"
#include "image/hex_parser.hpp"
#include "image/image_identity.hpp"
#include "platform/linux/output_target.hpp"

namespace odflash::image_tool {

enum class ImageForm : std::uint8_t {
    BankedHex,  // the drive's banked Intel HEX, sound or not
    RawBytes,   // a dump of whole 64 KiB banks, as the flash holds them
};

// What reading an image through found, without keeping its bytes.
struct ImageFacts {
    // What stopped the reading; empty for an image the update takes.
    std::optional<HexProblem> problem;
    // Bytes of the text read up to the end-of-file record or the problem.
    std::uint64_t text_read = 0;
    // Banks, the one a problem stopped in included.
    std::uint32_t banks = 0;
    // The sum the update shows, of every byte of every bank.
    std::uint16_t checksum = 0;
    bool sample_mark = false;
    // Where the update finds the identity block (its offset in the last bank) and the block.
    std::optional<std::size_t> identity_at;
    std::array<std::uint8_t, IMAGE_IDENTITY_BYTES> identity_block{};
    // The first identity signature anywhere, as a flash address.
    std::optional<std::uint64_t> signature_at;
    // Visible bytes after the end-of-file record, which nothing reads.
    std::uint64_t visible_after_end = 0;

    std::uint32_t bank_count() const { return banks; }
    bool holds_sample_mark() const { return sample_mark; }
    std::optional<std::size_t> identity_offset() const { return identity_at; }
    // The block the update shows as AFTER: all zero when there is none.
    const std::array<std::uint8_t, IMAGE_IDENTITY_BYTES>& identity() const {
        return identity_block;
    }
};

struct ImageFile {
    std::string name;            // as given
    std::filesystem::path path;  // the file it names
    ImageForm form = ImageForm::BankedHex;
    std::uint64_t size_bytes = 0;  // the file's length
    ImageFacts image;
    // BankedHex: the text ended at a byte 1Ah, which ends a file read in text mode.
    bool ends_at_dos_mark = false;

    bool whole_banks() const { return size_bytes != 0 && size_bytes % BANK_BYTES == 0; }
};

// An I/O problem in words, for exit status 2.
struct FileProblem {
    std::string message;
};

// Sees each bank as the reading completes it; false stops the reading (with `problem` said).
using BankVisitor = std::function<bool(std::span<const std::uint8_t> bank, const BankStream&)>;

// Reads a file that must be a banked image (check, info, to-bin), bank after bank; each bank
// is handed to `visit` when one is given, and the observer sees every sound record.
std::optional<ImageFile> read_banked_file(const std::string& name, FileProblem& problem,
                                          const BankVisitor& visit = {},
                                          HexRecordObserver* observer = nullptr,
                                          bool note_written = false);
// Reads a file that may be either form (diff): a text that reads as a sound banked image, or
// one that starts like one (its first visible byte a colon), is taken as banked HEX; anything
// else must be a whole number of 64 KiB banks.
std::optional<ImageFile> read_any_image_file(const std::string& name, FileProblem& problem);
// Finds a raw dump of whole 64 KiB banks (from-bin).
std::optional<ImageFile> find_raw_file(const std::string& name, FileProblem& problem);

// The banks of a file read before, from its start again.
std::unique_ptr<BankStream> reopen_banks(const ImageFile& file, FileProblem& problem);

// Where an output goes by way of a temporary file and a rename, or standard output for "-". An
// output that exists (by the same lookup as inputs) is replaced only when forced, and only when
// it is a regular file: a device, FIFO, socket, folder or link is never replaced.
class ImageOutput {
  public:
    static std::unique_ptr<ImageOutput> open(const std::string& name, bool force,
                                             FileProblem& problem);
    bool write(std::span<const std::uint8_t> bytes, FileProblem& problem);
    bool write(std::string_view text, FileProblem& problem);
    // Flushed to the disk and renamed into place; nothing is left behind otherwise.
    bool commit(FileProblem& problem);

  private:
    ImageOutput(std::string name, std::string given, std::unique_ptr<OutputTarget> target)
        : name_(std::move(name)), given_(std::move(given)), target_(std::move(target)) {}
    bool said(const OutputProblem& trouble, FileProblem& problem) const;

    std::string name_;   // as the command line gave it
    std::string given_;  // as handed to the target
    std::unique_ptr<OutputTarget> target_;
};

}  // namespace odflash::image_tool
