#include "image/banked_image.hpp"

#include <algorithm>

#include "image/sample_mark.hpp"
#include "run/flash_banks.hpp"

namespace odflash {

BankedImage read_banked_image(std::span<const std::uint8_t> text, HexRecordObserver* observer) {
    HexParser parser(text);
    // Two digits a byte, 11 bytes an end record: the text cannot name more banks than this.
    return read_banked_image(parser, static_cast<std::uint32_t>(text.size() / 11 + 1), observer);
}

BankedImage read_banked_image(HexParser& parser, std::uint32_t max_banks,
                              HexRecordObserver* observer) {
    BankedImage image;
    std::uint32_t bank = 0;
    image.bytes.assign(BANK_BYTES, 0x00);
    while (parser.next_record()) {
        const HexRecord& record = parser.record();
        if (observer != nullptr) observer->on_record(bank, record);
        if (record.type == HEX_RECORD_END_OF_FILE) {
            image.text_read = parser.offset();
            return image;
        }
        if (record.type == HEX_RECORD_END_OF_BANK) {
            if (bank + 1 >= max_banks) {
                image.too_many_banks = true;
                image.text_read = parser.offset();
                return image;
            }
            ++bank;
            image.bytes.resize(image.bytes.size() + BANK_BYTES, 0x00);
            continue;
        }
        // Addresses wrap inside their bank.
        std::uint8_t* const bank_bytes = image.bytes.data() + std::size_t{bank} * BANK_BYTES;
        std::uint16_t address = record.address;
        for (const std::uint8_t byte : record.data) {
            bank_bytes[address] = byte;
            address = static_cast<std::uint16_t>(address + 1);
        }
    }
    image.problem = parser.problem();
    image.text_read = parser.offset();
    return image;
}

std::optional<std::size_t> BankedImage::identity_offset() const {
    // Without banks, bank_count() - 1 would wrap round to a huge bank number.
    if (bytes.empty()) return std::nullopt;
    return find_identity_block(bank(bank_count() - 1));
}

std::array<std::uint8_t, IMAGE_IDENTITY_BYTES> BankedImage::identity() const {
    std::array<std::uint8_t, IMAGE_IDENTITY_BYTES> block{};
    if (const std::optional<std::size_t> offset = identity_offset()) {
        const std::span<const std::uint8_t> last = bank(bank_count() - 1);
        std::copy_n(last.begin() + static_cast<std::ptrdiff_t>(*offset), block.size(),
                    block.begin());
    }
    return block;
}

bool is_banked_hex_file(std::span<const std::uint8_t> file_bytes, const BankedImage& image) {
    if (!image.problem) return true;
    if (!file_bytes.empty() && file_bytes.size() % BANK_BYTES == 0) return false;
    for (const std::uint8_t byte : file_bytes) {
        if (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n') continue;
        return byte == ':';
    }
    return false;
}

bool BankedImage::holds_sample_mark() const {
    return odflash::holds_sample_mark(bytes);
}

}  // namespace odflash
