#pragma once
// The banked HEX text of a raw dump, one bank at a time: the bank's data records, then the
// end-of-bank record, or the end-of-file record after the last bank, exactly as
// write_banked_hex writes the whole. Each bank's text can be read back through the update's
// parser before it goes out, so that from-bin never writes an image that reads otherwise.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/hex_writer.hpp"

namespace odflash::image_tool {

class BankTextWriter {
  public:
    explicit BankTextWriter(const HexLayout& layout);
    // The text of the bank; valid until the next call.
    std::string_view bank_text(std::span<const std::uint8_t> bank, bool last);
    // Whether the text just made reads, record by record, as exactly these bytes closed by the
    // right end record.
    bool reads_back_as(std::span<const std::uint8_t> bank, bool last);

  private:
    HexLayout layout_;
    std::string text_;
    std::vector<std::uint8_t> read_back_;
};

}  // namespace odflash::image_tool
