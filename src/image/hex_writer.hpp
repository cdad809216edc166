#pragma once
// Writes images in the drive's banked Intel HEX: every bank's data records from offset 0000h,
// an end-of-bank record (55h) between banks and the end-of-file record (01h) at the end, the
// form the update reads and writes back byte for byte.

#include <cstdint>
#include <span>
#include <string>

namespace odflash {

enum class LineEnd : std::uint8_t {
    Dos,   // CR LF, as an image made on DOS carries
    Unix,  // LF
};

struct HexLayout {
    std::size_t record_bytes = 16;  // data bytes per record, 1 to 255
    LineEnd line_end = LineEnd::Dos;
};

// Appends records to a text.
class HexRecordWriter {
  public:
    HexRecordWriter(std::string& out, LineEnd line_end) : out_(out), line_end_(line_end) {}

    void record(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data);
    // Data records over bytes that start at offset 0000h of their bank, record_bytes a record.
    void data_records(std::span<const std::uint8_t> bytes, std::size_t record_bytes);

  private:
    std::string& out_;
    LineEnd line_end_;
};

// The image must be a whole number of 64 KiB banks (a shorter last bank is written as far as it
// goes).
std::string write_banked_hex(std::span<const std::uint8_t> image, const HexLayout& layout);

// A size to reserve for the text of an image of this many bytes.
std::size_t hex_text_size_estimate(std::size_t image_bytes, const HexLayout& layout);

// record_bytes held to 1 to 255.
std::size_t usable_record_bytes(std::size_t record_bytes);

}  // namespace odflash
