#pragma once
// Reads the firmware image, an Intel HEX text file cut into 64 KiB banks, one bank per call.
// Besides data (00h) and end-of-file (01h) records the file has one private record type, 55h,
// which closes a bank and announces another. At the end-of-file record the reader also finds the
// INQUIRY data block that the new firmware will report.

#include <array>
#include <cstdint>
#include <optional>

#include "image/image_bank.hpp"
#include "platform/fatal_error.hpp"
#include "platform/machine.hpp"
#include "platform/resource_slots.hpp"

namespace odflash {

// Start of the 36-byte INQUIRY data block the drive's firmware carries: device type 05h
// (CD/DVD), removable, version 0, response format 31h, additional length 5Bh, 00h.
inline constexpr std::array<std::uint8_t, 6> IDENTITY_SIGNATURE{0x05, 0x80, 0x00, 0x31, 0x5B, 0x00};
inline constexpr std::size_t IMAGE_IDENTITY_BYTES = 36;

// load_hex_bank answers.
inline constexpr std::int16_t HEX_END_OF_FILE = 1;
inline constexpr std::int16_t HEX_END_OF_BANK = 2;
inline constexpr std::int16_t HEX_BAD_RECORD = -1;

// What reading a whole image through found.
struct ImageCheck {
    // Empty when every bank was read to its end record and the last one is the end-of-file
    // record. Otherwise the code the bank-by-bank read would have ended the run with:
    // InputFormat (malformed text, a bad record) or AllocateMemory (no 32 KiB block to be had).
    std::optional<ErrorCode> failure;
    // Banks in the image (end-of-bank records + 1) when sound; otherwise the banks read
    // completely before the fault. Stops counting at its maximum.
    std::uint32_t bank_count = 0;
};

class HexReader {
  public:
    HexReader(Machine& machine, ResourceSlots& slots, FatalErrorReporter& fatal_errors);
    HexReader(const HexReader&) = delete;
    HexReader& operator=(const HexReader&) = delete;

    // Reads the next bank into two fresh blocks in slots 0 and 1 (allocated here, released by
    // the caller) from the open image file. Answers HEX_END_OF_FILE (the identity search has
    // run), HEX_END_OF_BANK (another bank follows; the next call goes on just after the record,
    // with the bytes the reader took ahead, so nothing else may read the file in between) or
    // HEX_BAD_RECORD. Ends the run itself with InputFormat when the file ends before the bank's
    // end record or a non-digit stands where a digit must, and with AllocateMemory. A block
    // still held in slot 0 or 1 is released first, so none is ever lost.
    std::int16_t load_hex_bank();

    // Reads the open image file to its end with exactly the rules of load_hex_bank, one bank at
    // a time, releasing each bank's blocks again, and reports instead of ending the run: all four
    // slots are empty on every answer. Used before anything is erased, so that a malformed image
    // never costs the drive its firmware. The file is left wherever the read stopped; the
    // caller reopens it to start again from the beginning. image_identity is not touched.
    ImageCheck read_image_through();

    // Releases the blocks held in the bank's slots and empties them.
    void release_bank();

    ImageBank bank;
    // Sum modulo 256 of every byte of the current record, checksum included; 0 when sound.
    std::uint8_t record_checksum = 0;
    // INQUIRY data of the new firmware; all zero until an image with the signature was read.
    std::array<std::uint8_t, IMAGE_IDENTITY_BYTES> image_identity{};

  private:
    // A file slot left empty reads as a file that has ended.
    class EndedFile : public TextFile {
      public:
        int read_byte() override { return -1; }
    };
    struct ImageFault {
        ErrorCode code;
    };
    class RecordScanner;

    void allocate_bank();
    // Takes the next bytes of the file into input_; answers how many (0 at its end).
    std::size_t refill_input();
    void discard_input();
    void search_image_identity();
    [[noreturn]] void end_run(ErrorCode code);

    Machine& machine_;
    ResourceSlots& slots_;
    FatalErrorReporter& fatal_errors_;
    EndedFile ended_file_;
    TextFile* file_ = &ended_file_;
    // Bytes taken from the file ahead of the record being read. They belong to the file the
    // reader is in the middle of and are dropped whenever it stops with that file.
    std::array<std::uint8_t, 4096> input_{};
    std::size_t input_next_ = 0;
    std::size_t input_end_ = 0;
    bool input_ended_ = false;
    // While reading an image through, faults come back to read_image_through instead of ending
    // the run.
    bool checking_ = false;
};

}  // namespace odflash
