#include "image/hex_writer.hpp"

#include <algorithm>
#include <array>

#include "image/banked_image.hpp"
#include "image/hex_parser.hpp"
#include "platform/ascii_text.hpp"
#include "run/flash_banks.hpp"

namespace odflash {

namespace {

char* put_byte(char* at, std::uint8_t byte, std::uint8_t& sum) {
    at[0] = high_hex_digit(byte);
    at[1] = low_hex_digit(byte);
    sum = static_cast<std::uint8_t>(sum + byte);
    return at + 2;
}

}  // namespace

// The length is written as one byte and line has room for 255 data bytes, so data must not be
// longer.
void HexRecordWriter::record(std::uint8_t type, std::uint16_t address,
                             std::span<const std::uint8_t> data) {
    // Longest record: colon, 5 + 255 bytes as digits, CR LF.
    std::array<char, 1 + 2 * (5 + 255) + 2> line;
    char* at = line.data();
    std::uint8_t sum = 0;
    *at++ = ':';
    at = put_byte(at, static_cast<std::uint8_t>(data.size()), sum);
    at = put_byte(at, static_cast<std::uint8_t>(address >> 8), sum);
    at = put_byte(at, static_cast<std::uint8_t>(address & 0xFF), sum);
    at = put_byte(at, type, sum);
    for (const std::uint8_t byte : data) at = put_byte(at, byte, sum);
    std::uint8_t unused = 0;
    // The checksum brings the byte sum of the record to 0 modulo 256: a sum of 01h gives FFh. A
    // sum of 0 gives 100h, which the cast cuts to 00h.
    at = put_byte(at, static_cast<std::uint8_t>(0x100 - sum), unused);
    if (line_end_ == LineEnd::Dos) *at++ = '\r';
    *at++ = '\n';
    out_.append(line.data(), static_cast<std::size_t>(at - line.data()));
}

void HexRecordWriter::data_records(std::span<const std::uint8_t> bytes, std::size_t record_bytes) {
    // record_bytes must not be 0, or offset would never advance. With 40 bytes at 16 a record, the
    // lengths are 16, 16 and 8.
    for (std::size_t offset = 0; offset < bytes.size(); offset += record_bytes) {
        const std::size_t length = std::min(record_bytes, bytes.size() - offset);
        record(HEX_RECORD_DATA, static_cast<std::uint16_t>(offset), bytes.subspan(offset, length));
    }
}

std::size_t hex_text_size_estimate(std::size_t image_bytes, const HexLayout& layout) {
    const std::size_t record_bytes = usable_record_bytes(layout.record_bytes);
    const std::size_t records = image_bytes / record_bytes + 1;
    return records * (13 + 2 * record_bytes) + image_bytes / BANK_BYTES * 17 + 16;
}

std::size_t usable_record_bytes(std::size_t record_bytes) {
    return std::clamp<std::size_t>(record_bytes, 1, 255);
}

std::string write_banked_hex(std::span<const std::uint8_t> image, const HexLayout& layout) {
    const std::size_t record_bytes = usable_record_bytes(layout.record_bytes);
    std::string out;
    out.reserve(hex_text_size_estimate(image.size(), layout));
    HexRecordWriter writer(out, layout.line_end);
    for (std::size_t base = 0; base < image.size(); base += BANK_BYTES) {
        if (base != 0) writer.record(HEX_RECORD_END_OF_BANK, 0, {});
        writer.data_records(
            image.subspan(base, std::min<std::size_t>(BANK_BYTES, image.size() - base)),
            record_bytes);
    }
    writer.record(HEX_RECORD_END_OF_FILE, 0, {});
    return out;
}

}  // namespace odflash
