#pragma once
// The update's reading of the firmware image: the HEX parser over the open image file, one bank
// per call into two 32 KiB blocks of the run's resource slots, ending the run through
// fatal_error where the file is malformed or memory is out. At the end-of-file record it also
// keeps the INQUIRY data block that the new firmware will report.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/hex_parser.hpp"
#include "image/image_bank.hpp"
#include "image/image_identity.hpp"
#include "platform/fatal_error.hpp"
#include "platform/machine.hpp"
#include "platform/resource_slots.hpp"

namespace odflash {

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
    // When sound: the identity block the end-of-file bank holds, found as load_hex_bank finds
    // it, and whether any bank carries the mark of a generated sample image.
    std::optional<std::array<std::uint8_t, IMAGE_IDENTITY_BYTES>> identity;
    bool sample_mark = false;
};

class HexReader {
  public:
    HexReader(Machine& machine, ResourceSlots& slots, FatalErrorReporter& fatal_errors);
    HexReader(const HexReader&) = delete;
    HexReader& operator=(const HexReader&) = delete;

    // Takes the two blocks of a bank into slots 0 and 1 now, if they are not held already, and
    // reads the open file's text, so that the bank-by-bank reading that follows needs no more
    // memory: every bank is read into the same two. Answers AllocateMemory when memory is out
    // (the block had stays in its slot).
    std::optional<ErrorCode> hold_bank_blocks();

    // Reads the next bank into the two blocks in slots 0 and 1 (those held there, cleared, or
    // else allocated here; released by the caller) from the open image file. Answers
    // HEX_END_OF_FILE (the identity search has run), HEX_END_OF_BANK (another bank follows; the
    // next call goes on just after the record, so nothing else may read the file in between) or
    // HEX_BAD_RECORD. Ends the run itself with InputFormat when the file ends before the bank's end
    // record or a non-digit stands where a digit must, and with AllocateMemory.
    std::int16_t load_hex_bank();

    // Reads the open image file to its end with exactly the rules of load_hex_bank, one bank at
    // a time, releasing each bank's blocks again, and reports instead of ending the run: all four
    // slots are empty on every answer. Used before anything is erased, so that a malformed image
    // never costs the drive its firmware. The caller reopens the file to start again from the
    // beginning. image_identity is not touched; what the reading finds of it is in the answer.
    ImageCheck read_image_through();

    // Releases the blocks held in the bank's slots and empties them.
    void release_bank();

    ImageBank bank;
    // INQUIRY data of the new firmware; all zero until an image with the signature was read.
    std::array<std::uint8_t, IMAGE_IDENTITY_BYTES> image_identity{};

  private:
    // How one bank's reading ended: a load_hex_bank answer, or the code of the fault that ends
    // the run.
    struct BankOutcome {
        std::int16_t result = HEX_BAD_RECORD;
        std::optional<ErrorCode> fault;
    };

    BankOutcome read_bank();
    std::optional<ErrorCode> allocate_bank();
    void store_record(const HexRecord& record);
    // The parser over the text of the file in the slot, read whole when a new file is met.
    HexParser& parser_for_slot_file();
    void drop_text();
    void search_image_identity();
    bool bank_holds_sample_mark() const;

    Machine& machine_;
    ResourceSlots& slots_;
    FatalErrorReporter& fatal_errors_;
    // The file whose text is held, in text mode, and the parser's place in it; both are dropped
    // when a reading stops with that file.
    TextFile* text_file_ = nullptr;
    std::vector<std::uint8_t> text_;
    std::optional<HexParser> parser_;
};

}  // namespace odflash
