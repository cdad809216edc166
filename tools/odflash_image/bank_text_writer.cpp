#include "bank_text_writer.hpp"

#include <algorithm>
#include <cstring>

#include "image/hex_parser.hpp"
#include "run/flash_banks.hpp"

namespace odflash::image_tool {

BankTextWriter::BankTextWriter(const HexLayout& layout) : layout_(layout), read_back_(BANK_BYTES) {
    text_.reserve(hex_text_size_estimate(BANK_BYTES, layout_));
}

std::string_view BankTextWriter::bank_text(std::span<const std::uint8_t> bank, bool last) {
    text_.clear();
    HexRecordWriter writer(text_, layout_.line_end);
    writer.data_records(bank, usable_record_bytes(layout_.record_bytes));
    writer.record(last ? HEX_RECORD_END_OF_FILE : HEX_RECORD_END_OF_BANK, 0, {});
    return text_;
}

bool BankTextWriter::reads_back_as(std::span<const std::uint8_t> bank, bool last) {
    HexParser parser(std::span(reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()));
    std::fill(read_back_.begin(), read_back_.end(), std::uint8_t{0x00});
    while (parser.next_record()) {
        const HexRecord& record = parser.record();
        if (record.type != HEX_RECORD_DATA) {
            const std::uint8_t wanted = last ? HEX_RECORD_END_OF_FILE : HEX_RECORD_END_OF_BANK;
            // The end record closes the text, and the bank reads as it was.
            // Nothing but the line end after it, which belongs to no record.
            const std::string_view rest = std::string_view(text_).substr(parser.offset());
            return record.type == wanted && (rest == "\r\n" || rest == "\n") &&
                   std::equal(bank.begin(), bank.end(), read_back_.begin());
        }
        const std::size_t straight =
            std::min<std::size_t>(record.data.size(), BANK_BYTES - record.address);
        std::memcpy(read_back_.data() + record.address, record.data.data(), straight);
        std::memcpy(read_back_.data(), record.data.data() + straight,
                    record.data.size() - straight);
    }
    return false;
}

}  // namespace odflash::image_tool
