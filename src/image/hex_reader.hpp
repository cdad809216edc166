#pragma once
// The update's reading of the firmware image: the HEX parser streaming the open image file through
// its fixed window, one bank per call into two 32 KiB blocks of the run's resource slots, ending
// the run through fatal_error where the file is malformed, cannot be read or memory is out. At the
// end-of-file record it also keeps the INQUIRY data block that the new firmware will report.
// Nothing it holds grows with the file: the window, the two blocks, and a few facts of each bank
// up to the banks any part holds.

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/bank_digest.hpp"
#include "image/hex_parser.hpp"
#include "image/image_bank.hpp"
#include "image/image_identity.hpp"
#include "platform/machine.hpp"
#include "run/fatal_error.hpp"
#include "run/flash_banks.hpp"
#include "run/resource_slots.hpp"

namespace odflash {

// What load_hex_bank answers of the bank it read.
enum class BankRead : std::int16_t {
    EndOfFile = 1,   // the bank ended with the end-of-file record: the image's last
    EndOfBank = 2,   // the bank ended with the end-of-bank record: another follows
    BadRecord = -1,  // a record with a wrong checksum, an end record with a count, or an unknown
                     // type
};

// The drive's flash bus reaches 512 KiB, and no part holds more: the facts of banks past these
// are not kept, since an image that long is refused before anything is erased.
inline constexpr std::uint32_t MAX_CHECKED_BANKS = 8;

// What the read-through found of one bank, as the update will write it.
struct BankFacts {
    BankDigest digest{};
    // Offsets some record writes (the rest are written as 00h), and in how many runs they lie:
    // 0 bytes is a bank of nothing but 00h, more than one run a bank with gaps.
    std::uint32_t bytes_written = 0;
    std::uint32_t written_runs = 0;
    std::uint32_t records = 0;
    // The ranges of offsets no record writes, and where the first of them starts.
    std::uint32_t gap_count = 0;
    std::uint32_t first_gap_offset = 0;
    // The sum modulo 65536 of the bank's bytes as they will be written: what the update adds to
    // its checksum for this bank.
    std::uint16_t checksum = 0;
};

// What reading a whole image through found.
struct ImageCheck {
    // Empty when every bank was read to its end record and the last one is the end-of-file
    // record. Otherwise the code the bank-by-bank read would have ended the run with:
    // InputFormat (malformed text, a bad record), ReadInputFile (the medium failed) or
    // AllocateMemory (no 32 KiB block or reading window to be had).
    std::optional<ErrorCode> failure;
    // Banks in the image (end-of-bank records + 1) when sound; otherwise the banks read
    // completely before the fault. Stops counting at its maximum.
    std::uint32_t bank_count = 0;
    // When sound: the identity block the end-of-file bank holds, found as load_hex_bank finds
    // it, and whether any bank carries the mark of a generated sample image.
    std::optional<std::array<std::uint8_t, IMAGE_IDENTITY_BYTES>> identity;
    bool sample_mark = false;
    // The first MAX_CHECKED_BANKS banks read completely, in order.
    std::vector<BankFacts> banks;
};

class HexReader {
  public:
    HexReader(Machine& machine, ResourceSlots& slots, FatalErrorReporter& fatal_errors);
    HexReader(const HexReader&) = delete;
    HexReader& operator=(const HexReader&) = delete;

    // Takes the two blocks of a bank into slots 0 and 1 now, if they are not held already, and
    // the reading window over the open file, so that the bank-by-bank reading that follows needs
    // no more memory: every bank is read into the same two. Answers AllocateMemory when memory is
    // out (the block had stays in its slot).
    std::optional<ErrorCode> hold_bank_blocks();

    // Reads the next bank into the two blocks in slots 0 and 1 (those held there, cleared, or
    // else allocated here; released by the caller) from the open image file. Answers EndOfFile
    // (the identity search has run), EndOfBank (the next call goes on just after the record, so
    // nothing else may read the file in between) or BadRecord. Ends the run itself with InputFormat
    // when the file ends before the bank's end record or a non-digit stands where a digit must,
    // with ReadInputFile when a read of the medium failed, and with AllocateMemory. After a sound
    // read_image_through, each bank must be the bank that reading found, with the same digest and
    // in the same place: one that differs, or a reading that fails where it did not before, ends
    // the run with ReadInputFile before the caller can write it.
    BankRead load_hex_bank();

    // How one bank's reading ended: a load_hex_bank answer, or the code of the fault that ends
    // the run.
    struct BankOutcome {
        BankRead result = BankRead::BadRecord;
        std::optional<ErrorCode> fault;
    };
    // load_hex_bank for a caller that must put the drive back before the run ends: the fault
    // comes back instead of ending the run, the bank's blocks left in their slots.
    BankOutcome load_hex_bank_or_fault();

    // Reads the open image file to its end with exactly the rules of load_hex_bank, one bank at
    // a time, releasing each bank's blocks again, and reports instead of ending the run: all four
    // slots are empty on every answer. Used before anything is erased, so that a malformed image
    // never costs the drive its firmware. rewind_image_file then starts the bank-by-bank reading
    // again from the beginning. image_identity is not touched; what the reading finds of it is in
    // the answer.
    ImageCheck read_image_through();

    // Takes the open image file back to its first byte for the next reading: the same open file,
    // so that the banks written come from the file that was checked, whatever has become of its
    // name meanwhile (a file changed in place is met by the bank comparison). False when there is
    // no open file or it cannot go back.
    bool rewind_image_file();

    // Forgets what the last read-through found, so that load_hex_bank reads any image again.
    void forget_checked_banks();

    // Releases the blocks held in the bank's slots and empties them.
    void release_bank();

    ImageBank bank;
    // INQUIRY data of the new firmware; all zero until an image with the signature was read.
    std::array<std::uint8_t, IMAGE_IDENTITY_BYTES> image_identity{};

  private:
    BankOutcome read_bank();
    std::optional<ErrorCode> allocate_bank();
    void store_record(const HexRecord& record);
    // The parser streaming the file in the slot, made when a new file is met; nullptr when memory
    // for its window is out.
    HexParser* parser_for_slot_file();
    void drop_parser();
    void search_image_identity();
    bool bank_holds_sample_mark() const;
    BankFacts facts_of_bank() const;
    // The write pass's check of the bank just read against the read-through's.
    std::optional<ErrorCode> compare_with_checked(BankRead result);

    Machine& machine_;
    ResourceSlots& slots_;
    FatalErrorReporter& fatal_errors_;
    // The file being read and the parser's place in it; dropped when a reading stops with that
    // file. banks_read counts the banks the parser has given.
    TextFile* parser_file_ = nullptr;
    std::optional<HexParser> parser_;
    std::uint32_t banks_read_ = 0;
    // Offsets written by the records of the bank being read, while reading through.
    bool noting_coverage_ = false;
    std::bitset<BANK_BYTES> written_;
    std::uint32_t bank_records_ = 0;
    // What the last sound read-through found, for the write pass to compare.
    std::optional<ImageCheck> checked_;
};

}  // namespace odflash
