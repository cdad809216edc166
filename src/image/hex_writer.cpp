#include "image/hex_writer.hpp"

#include <algorithm>
#include <array>

#include "image/image_bank.hpp"
#include "platform/ascii_text.hpp"

namespace odflash {

namespace {

constexpr std::size_t MAX_RECORD_BYTES = 255;
// Colon, count, two address bytes, type and checksum: 1 + 2 * 5 characters.
constexpr std::size_t RECORD_FRAME_CHARACTERS = 11;

char* put_byte(char* at, std::uint8_t byte, std::uint8_t& sum) {
    at[0] = high_hex_digit(byte);
    at[1] = low_hex_digit(byte);
    sum = static_cast<std::uint8_t>(sum + byte);
    return at + 2;
}

std::size_t line_end_size(LineEnd line_end) {
    return line_end == LineEnd::Dos ? 2 : 1;
}

std::size_t record_size(std::size_t data_bytes, LineEnd line_end) {
    return RECORD_FRAME_CHARACTERS + 2 * data_bytes + line_end_size(line_end);
}

}  // namespace

HexRecordWriter::HexRecordWriter(std::string& out, const HexLayout& layout)
    : out_(out),
      record_bytes_(std::clamp<std::size_t>(layout.record_bytes, 1, MAX_RECORD_BYTES)),
      line_end_(layout.line_end) {}

void HexRecordWriter::record(std::uint8_t type, std::uint16_t address,
                             std::span<const std::uint8_t> data) {
    std::array<char, RECORD_FRAME_CHARACTERS + 2 * MAX_RECORD_BYTES + 2> line;
    const std::span<const std::uint8_t> sent = data.first(std::min(data.size(), MAX_RECORD_BYTES));
    char* at = line.data();
    std::uint8_t sum = 0;
    *at++ = ':';
    at = put_byte(at, static_cast<std::uint8_t>(sent.size()), sum);
    at = put_byte(at, static_cast<std::uint8_t>(address >> 8), sum);
    at = put_byte(at, static_cast<std::uint8_t>(address & 0xFF), sum);
    at = put_byte(at, type, sum);
    for (const std::uint8_t byte : sent) at = put_byte(at, byte, sum);
    std::uint8_t unused = 0;
    at = put_byte(at, static_cast<std::uint8_t>(0x100 - sum), unused);
    if (line_end_ == LineEnd::Dos) *at++ = '\r';
    *at++ = '\n';
    out_.append(line.data(), static_cast<std::size_t>(at - line.data()));
}

void HexRecordWriter::data_records(std::span<const std::uint8_t> bytes) {
    for (std::size_t offset = 0; offset < bytes.size(); offset += record_bytes_) {
        const std::size_t length = std::min(record_bytes_, bytes.size() - offset);
        record(HEX_RECORD_DATA, static_cast<std::uint16_t>(offset), bytes.subspan(offset, length));
    }
}

std::string write_banked_hex(std::span<const std::uint8_t> image, const HexLayout& layout) {
    std::string out;
    out.reserve(banked_hex_size(image.size(), layout));
    HexRecordWriter writer(out, layout);
    for (std::size_t base = 0; base < image.size(); base += BANK_LENGTH_BYTES) {
        if (base != 0) writer.record(HEX_RECORD_END_OF_BANK, 0, {});
        writer.data_records(
            image.subspan(base, std::min<std::size_t>(BANK_LENGTH_BYTES, image.size() - base)));
    }
    writer.record(HEX_RECORD_END_OF_FILE, 0, {});
    return out;
}

std::size_t banked_hex_size(std::size_t image_bytes, const HexLayout& layout) {
    const std::size_t per_record =
        std::clamp<std::size_t>(layout.record_bytes, 1, MAX_RECORD_BYTES);
    std::size_t size = 0;
    std::size_t banks = 0;
    for (std::size_t base = 0; base < image_bytes; base += BANK_LENGTH_BYTES, ++banks) {
        const std::size_t bank = std::min<std::size_t>(BANK_LENGTH_BYTES, image_bytes - base);
        size += bank / per_record * record_size(per_record, layout.line_end);
        if (bank % per_record != 0) size += record_size(bank % per_record, layout.line_end);
    }
    const std::size_t end_records = banks > 1 ? banks : 1;  // end-of-bank records and the end
    return size + end_records * record_size(0, layout.line_end);
}

}  // namespace odflash
