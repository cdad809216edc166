#include "image/hex_reader.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace odflash {

namespace {

constexpr std::uint8_t RECORD_MARK = 0x3A;  // ':'
constexpr std::uint8_t RECORD_DATA = 0x00;
constexpr std::uint8_t RECORD_END_OF_FILE = 0x01;
constexpr std::uint8_t RECORD_END_OF_BANK = 0x55;

constexpr std::int8_t NOT_A_DIGIT = -1;

// Value of a hex digit by the low seven bits of its byte, upper or lower case; the image may
// come through a channel that sets bit 7, so that bit never counts.
constexpr std::array<std::int8_t, 128> make_hex_digit_values() {
    std::array<std::int8_t, 128> values{};
    for (auto& value : values) value = NOT_A_DIGIT;
    for (int digit = 0; digit < 10; ++digit) values['0' + digit] = static_cast<std::int8_t>(digit);
    for (int digit = 0; digit < 6; ++digit) {
        values['A' + digit] = static_cast<std::int8_t>(10 + digit);
        values['a' + digit] = static_cast<std::int8_t>(10 + digit);
    }
    return values;
}
constexpr std::array<std::int8_t, 128> HEX_DIGIT_VALUES = make_hex_digit_values();

// The identity block must lie whole inside slot 0: start positions 0000h to 7FDCh.
constexpr std::size_t LAST_IDENTITY_START = BLOCK_SIZE_BYTES - IMAGE_IDENTITY_BYTES;

}  // namespace

HexReader::HexReader(Machine& machine, ResourceSlots& slots, FatalErrorReporter& fatal_errors)
    : bank(slots), machine_(machine), slots_(slots), fatal_errors_(fatal_errors) {}

inline int HexReader::next_byte() {
    if (input_next_ == input_end_) return refill_input();
    return input_[input_next_++];
}

int HexReader::refill_input() {
    if (input_ended_) return -1;
    std::size_t count = 0;
    for (; count < input_.size(); ++count) {
        const int byte = file_->read_byte();
        if (byte < 0) {
            // The file answers -1 for good once it has ended or failed.
            input_ended_ = true;
            break;
        }
        input_[count] = static_cast<std::uint8_t>(byte);
    }
    input_next_ = 0;
    input_end_ = count;
    if (count == 0) return -1;
    input_next_ = 1;
    return input_[0];
}

void HexReader::discard_input() {
    input_next_ = 0;
    input_end_ = 0;
    input_ended_ = false;
}

inline void HexReader::skip_to_record_mark() {
    // Line ends, blank lines and any other text between records are dropped alike.
    for (;;) {
        const int byte = next_byte();
        if (byte < 0) end_run(ErrorCode::InputFormat);
        if ((byte & 0x7F) == RECORD_MARK) return;
    }
}

inline std::uint8_t HexReader::read_hex_digit() {
    const int byte = next_byte();
    if (byte < 0) end_run(ErrorCode::InputFormat);
    const std::int8_t value = HEX_DIGIT_VALUES[static_cast<unsigned>(byte) & 0x7F];
    if (value == NOT_A_DIGIT) end_run(ErrorCode::InputFormat);
    return static_cast<std::uint8_t>(value);
}

inline std::uint8_t HexReader::read_hex_byte() {
    const std::uint8_t high = read_hex_digit();
    const std::uint8_t value = static_cast<std::uint8_t>(high << 4 | read_hex_digit());
    record_checksum = static_cast<std::uint8_t>(record_checksum + value);
    return value;
}

std::int16_t HexReader::load_hex_bank() {
    TextFile* const file = slots_.image_file != nullptr ? slots_.image_file : &ended_file_;
    if (file != file_) {
        discard_input();
        file_ = file;
    }
    allocate_bank();
    for (;;) {
        record_checksum = 0;
        skip_to_record_mark();
        const std::uint8_t count = read_hex_byte();
        const std::uint8_t address_high = read_hex_byte();
        std::uint16_t address = static_cast<std::uint16_t>(address_high << 8 | read_hex_byte());
        const std::uint8_t type = read_hex_byte();
        switch (type) {
            case RECORD_DATA:
                for (unsigned stored = 0; stored < count; ++stored) {
                    const auto index = static_cast<std::uint8_t>(address >> 15);
                    const auto offset = static_cast<std::uint16_t>(address & 0x7FFF);
                    bank.bank_buffer_index = index;
                    bank.bank_buffer_offset = offset;
                    const std::uint8_t value = read_hex_byte();
                    bank.bank_buffers[index][offset] = value;
                    // Addresses are offsets inside the bank and wrap within it.
                    address = static_cast<std::uint16_t>(address + 1);
                }
                read_hex_byte();
                if (record_checksum != 0) {
                    discard_input();
                    return HEX_BAD_RECORD;
                }
                break;
            case RECORD_END_OF_FILE:
                read_hex_byte();
                // Whatever follows the end-of-file record is never looked at.
                discard_input();
                if (count != 0 || record_checksum != 0) return HEX_BAD_RECORD;
                if (!checking_) search_image_identity();
                return HEX_END_OF_FILE;
            case RECORD_END_OF_BANK:
                read_hex_byte();
                if (count != 0 || record_checksum != 0) {
                    discard_input();
                    return HEX_BAD_RECORD;
                }
                return HEX_END_OF_BANK;
            default:
                // Extended-address records (02h-05h) included: a bank's addresses are its own.
                discard_input();
                return HEX_BAD_RECORD;
        }
    }
}

ImageCheck HexReader::read_image_through() {
    struct CheckingScope {
        bool& checking;
        explicit CheckingScope(bool& flag) : checking(flag) { checking = true; }
        ~CheckingScope() { checking = false; }
        CheckingScope(const CheckingScope&) = delete;
        CheckingScope& operator=(const CheckingScope&) = delete;
    };
    ImageCheck check;
    const CheckingScope scope(checking_);
    try {
        for (;;) {
            const std::int16_t result = load_hex_bank();
            release_bank();
            if (result == HEX_BAD_RECORD) {
                check.failure = ErrorCode::InputFormat;
                return check;
            }
            if (check.bank_count != UINT32_MAX) ++check.bank_count;
            if (result == HEX_END_OF_FILE) return check;
        }
    } catch (const ImageFault& fault) {
        release_bank();
        check.failure = fault.code;
    }
    return check;
}

void HexReader::release_bank() {
    for (auto& block : bank.bank_buffers) {
        if (block != nullptr) {
            std::uint8_t* const held = block;
            block = nullptr;
            machine_.release_block(held);
        }
    }
}

void HexReader::allocate_bank() {
    for (std::size_t slot = 0; slot < 2; ++slot) {
        // A block still held here would be lost by overwriting the slot.
        if (bank.bank_buffers[slot] != nullptr) {
            std::uint8_t* const held = bank.bank_buffers[slot];
            bank.bank_buffers[slot] = nullptr;
            machine_.release_block(held);
        }
        std::uint8_t* const block = machine_.allocate_block();
        if (block == nullptr) end_run(ErrorCode::AllocateMemory);
        // Bytes that no record names are written as 00h.
        std::memset(block, 0x00, BLOCK_SIZE_BYTES);
        bank.bank_buffers[slot] = block;
    }
    bank.bank_length = BANK_LENGTH_BYTES;
}

void HexReader::search_image_identity() {
    // Every start position is tried and the scan goes on after a match: the last occurrence
    // in slot 0 of the last bank is the one the firmware reports.
    const std::uint8_t* const block = bank.bank_buffers[0];
    for (std::size_t start = 0; start <= LAST_IDENTITY_START; ++start) {
        if (std::equal(IDENTITY_SIGNATURE.begin(), IDENTITY_SIGNATURE.end(), block + start)) {
            std::copy_n(block + start, IMAGE_IDENTITY_BYTES, image_identity.begin());
        }
    }
}

void HexReader::end_run(ErrorCode code) {
    discard_input();
    if (checking_) throw ImageFault{code};
    fatal_errors_.fatal_error(code);
    // A reporter that came back would let a malformed image reach the flash.
    std::abort();
}

}  // namespace odflash
