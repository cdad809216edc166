#pragma once
// Intel HEX records of the drive's banked image, read from text held in memory or streamed
// from a text-mode file through a window of fixed size: data (00h),
// end of file (01h) and the private end-of-bank record (55h). Every byte counts by its low seven
// bits; anything without a colon between records is dropped; inside a record there is nothing
// but hexadecimal digits. The parser answers each record in turn, or the one problem that stops
// the reading, with its line and column and what was expected there and what stood there. It
// knows no machine, no resource slots and no fatal error: the update's reader and the image
// inspector each decide what a problem means for them.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/machine.hpp"

namespace odflash {

inline constexpr std::uint8_t HEX_RECORD_DATA = 0x00;
inline constexpr std::uint8_t HEX_RECORD_END_OF_FILE = 0x01;
inline constexpr std::uint8_t HEX_RECORD_END_OF_BANK = 0x55;

// A place in the text, both counted from 1; the column counts bytes.
struct TextPlace {
    std::uint32_t line = 1;
    std::uint32_t column = 1;
    friend bool operator==(const TextPlace&, const TextPlace&) = default;
};

// One sound record: every field a digit pair, the checksum adding up, an end record with
// count 0.
struct HexRecord {
    TextPlace place;  // of its colon
    std::uint8_t type = 0;
    std::uint8_t count = 0;
    std::uint16_t address = 0;
    // The count bytes of a data record (empty for the end records); valid until the next call.
    std::span<const std::uint8_t> data;
    // Visible text dropped between the previous record and this one (blanks, tabs and line ends
    // do not count), and where the first of it stood.
    std::uint32_t skipped_bytes = 0;
    TextPlace skipped_place;
};

enum class HexField : std::uint8_t { RecordMark, Count, Address, Type, Data, Checksum };

enum class HexProblemKind : std::uint8_t {
    NoEndRecord,     // the text ends where the next record must start: the bank has no end record
    EndedInRecord,   // the text ends inside a record
    NotADigit,       // a byte that is no hexadecimal digit stands where a digit must
    WrongChecksum,   // the record's bytes do not add up to 0
    EndRecordCount,  // an end-of-file or end-of-bank record with a count other than 0
    UnknownType,     // a type other than 00h, 01h and 55h; the rest of the record is not read
};

struct HexProblem {
    HexProblemKind kind = HexProblemKind::NoEndRecord;
    HexField field = HexField::RecordMark;
    TextPlace place;          // of the byte at fault, or where the missing one would stand
    std::uint8_t found = 0;   // NotADigit: the byte as it stands (bit 7 included); WrongChecksum:
                              // the record's checksum; EndRecordCount: the count; UnknownType:
                              // the type
    std::uint8_t wanted = 0;  // WrongChecksum: the checksum the record's other bytes make
    std::uint8_t record_type = 0;  // EndRecordCount: which end record
};

// The problem in words: the field, what was expected, what was found, and the whole line, e.g.
// "checksum: the record says 3Ah, its bytes make 39h".
struct HexProblemText {
    std::string field;
    std::string expected;
    std::string found;
    std::string message;
};
HexProblemText describe_hex_problem(const HexProblem& problem);

// The longest record after its colon: count, address, type, 255 data bytes and the checksum,
// two digits each.
inline constexpr std::size_t HEX_RECORD_MAX_DIGITS = 2 * (1 + 2 + 1 + 255 + 1);
// Text held at once when the parser streams a file: whatever the file's size or the length of
// its lines, no more than this is ever in memory.
inline constexpr std::size_t HEX_STREAM_WINDOW_BYTES = 0x10000;

class HexParser {
  public:
    // The text must outlive the parser.
    explicit HexParser(std::span<const std::uint8_t> text);
    // Streams the file's text from where it stands; the file must outlive the parser, and
    // nothing else may read it meanwhile. Takes its window here (std::bad_alloc when memory is
    // out), so that no reading later asks for memory.
    explicit HexParser(TextFile& file);
    HexParser(const HexParser&) = delete;
    HexParser& operator=(const HexParser&) = delete;

    // Reads the next record. True: record() holds it. False: problem() says what stopped the
    // reading, and every later call answers false with the same problem.
    bool next_record();
    const HexRecord& record() const { return record_; }
    const HexProblem& problem() const { return problem_; }

    // Bytes of the text read so far.
    std::uint64_t offset() const {
        return window_offset_ + static_cast<std::uint64_t>(at_ - begin_);
    }

    // The visible bytes (blanks, tabs and line ends do not count) from where the reading stands
    // to the end of the text, read to its end for this; nothing is kept. For what follows the
    // end-of-file record, which the update never looks at.
    std::uint64_t count_visible_rest();

  private:
    bool fail(HexProblemKind kind, HexField field, const std::uint8_t* at);
    // Refills the window when fewer than `wanted` bytes stand from `at` to its end, keeping those
    // that do; answers the place of `at` afterwards. Nothing happens over a text in memory or
    // once the file has ended.
    const std::uint8_t* make_room(const std::uint8_t* at, std::size_t wanted);
    std::uint32_t column_of(const std::uint8_t* at) const;

    TextFile* file_ = nullptr;
    std::vector<std::uint8_t> window_;
    bool file_ended_ = true;
    // The text at hand: all of it, or the window's part of the file; begin_ stands at offset
    // window_offset_ of the whole text.
    const std::uint8_t* begin_;
    const std::uint8_t* end_;
    std::uint64_t window_offset_ = 0;
    const std::uint8_t* at_;
    std::uint64_t line_start_ = 0;  // offset in the whole text
    std::uint32_t line_ = 1;
    bool stopped_ = false;
    HexRecord record_;
    HexProblem problem_;
    std::array<std::uint8_t, 255> data_{};
};

}  // namespace odflash
