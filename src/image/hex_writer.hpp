#pragma once
// Writes firmware images as the drive's banked Intel HEX: each 64 KiB bank as data records
// (00h) with offsets from 0000h inside the bank, an end-of-bank record (55h) between banks and
// the end-of-file record (01h) at the end, which is exactly what the update reads back.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "image/hex_parser.hpp"

namespace odflash {

enum class LineEnd : std::uint8_t {
    Dos,   // CR LF, as an image made on DOS carries
    Unix,  // LF
};

struct HexLayout {
    std::size_t record_bytes = 16;  // data bytes per record, 1 to 255
    LineEnd line_end = LineEnd::Dos;
};

// Plain Intel HEX's upper address record, which the drive's banked form never holds.
inline constexpr std::uint8_t HEX_RECORD_EXTENDED_LINEAR_ADDRESS = 0x04;

// Appends records to a text: the colon, count, address (high byte first), type, data and the
// checksum that makes the record's bytes sum to 0, then the line end.
class HexRecordWriter {
  public:
    HexRecordWriter(std::string& out, const HexLayout& layout);

    void record(std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data);
    // Data records covering the bytes, offsets from 0000h, layout.record_bytes each.
    void data_records(std::span<const std::uint8_t> bytes);

  private:
    std::string& out_;
    std::size_t record_bytes_;
    LineEnd line_end_;
};

// Every byte of the image in the banked form; the last bank may be short. Every byte gets a
// record, since the update writes bytes no record names as 00h.
std::string write_banked_hex(std::span<const std::uint8_t> image, const HexLayout& layout = {});

// Bytes of write_banked_hex's text for an image of that size, for reserving and for telling
// how much room a backup needs.
std::size_t banked_hex_size(std::size_t image_bytes, const HexLayout& layout = {});

}  // namespace odflash
