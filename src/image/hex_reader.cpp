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

// The reading steps of one load_hex_bank call. It lives on the stack for the call, so that its
// position in the input and the running checksum stay in registers while the bank is stored.
// The position goes back to the reader when the call ends with the file still open, and the
// checksum goes back to record_checksum at the end of every record and before every fault.
class HexReader::RecordScanner {
  public:
    explicit RecordScanner(HexReader& reader)
        : reader_(reader),
          at_(reader.input_.data() + reader.input_next_),
          end_(reader.input_.data() + reader.input_end_) {}

    void start_record() { checksum_ = 0; }

    void skip_to_record_mark() {
        // Line ends, blank lines and any other text between records are dropped alike.
        for (;;) {
            const int byte = next_byte();
            if (byte < 0) fail(ErrorCode::InputFormat);
            if ((byte & 0x7F) == RECORD_MARK) return;
        }
    }

    std::uint8_t read_hex_digit() {
        const int byte = next_byte();
        if (byte < 0) fail(ErrorCode::InputFormat);
        const std::int8_t value = HEX_DIGIT_VALUES[static_cast<unsigned>(byte) & 0x7F];
        if (value == NOT_A_DIGIT) fail(ErrorCode::InputFormat);
        return static_cast<std::uint8_t>(value);
    }

    std::uint8_t read_hex_byte() {
        const std::uint8_t high = read_hex_digit();
        const std::uint8_t value = static_cast<std::uint8_t>(high << 4 | read_hex_digit());
        checksum_ = static_cast<std::uint8_t>(checksum_ + value);
        return value;
    }

    std::uint8_t end_record() {
        reader_.record_checksum = checksum_;
        return checksum_;
    }

    // The file stays open for the next bank: keep the bytes read ahead.
    void hand_back_position() {
        reader_.input_next_ = static_cast<std::size_t>(at_ - reader_.input_.data());
    }

  private:
    int next_byte() {
        if (at_ == end_) {
            const std::size_t count = reader_.refill_input();
            if (count == 0) return -1;
            at_ = reader_.input_.data();
            end_ = at_ + count;
        }
        return *at_++;
    }

    [[noreturn]] void fail(ErrorCode code) {
        end_record();
        reader_.end_run(code);
    }

    HexReader& reader_;
    const std::uint8_t* at_;
    const std::uint8_t* end_;
    std::uint8_t checksum_ = 0;
};

HexReader::HexReader(Machine& machine, ResourceSlots& slots, FatalErrorReporter& fatal_errors)
    : bank(slots), machine_(machine), slots_(slots), fatal_errors_(fatal_errors) {}

std::int16_t HexReader::load_hex_bank() {
    TextFile* const file = slots_.image_file != nullptr ? slots_.image_file : &ended_file_;
    if (file != file_) {
        discard_input();
        file_ = file;
    }
    allocate_bank();
    std::uint8_t* const blocks[2] = {bank.bank_buffers[0], bank.bank_buffers[1]};
    RecordScanner scanner(*this);
    for (;;) {
        scanner.start_record();
        scanner.skip_to_record_mark();
        const std::uint8_t count = scanner.read_hex_byte();
        const std::uint8_t address_high = scanner.read_hex_byte();
        std::uint16_t address =
            static_cast<std::uint16_t>(address_high << 8 | scanner.read_hex_byte());
        const std::uint8_t type = scanner.read_hex_byte();
        switch (type) {
            case RECORD_DATA:
                for (unsigned stored = 0; stored < count; ++stored) {
                    blocks[address >> 15][address & 0x7FFF] = scanner.read_hex_byte();
                    // Addresses are offsets inside the bank and wrap within it.
                    address = static_cast<std::uint16_t>(address + 1);
                }
                // The cursor is left at the last byte stored. It is set once per record: a fault
                // inside a record ends the run, and nothing looks at the cursor after that.
                if (count != 0) {
                    const auto last = static_cast<std::uint16_t>(address - 1);
                    bank.bank_buffer_index = static_cast<std::uint8_t>(last >> 15);
                    bank.bank_buffer_offset = static_cast<std::uint16_t>(last & 0x7FFF);
                }
                scanner.read_hex_byte();
                if (scanner.end_record() != 0) {
                    discard_input();
                    return HEX_BAD_RECORD;
                }
                break;
            case RECORD_END_OF_FILE:
                scanner.read_hex_byte();
                // Whatever follows the end-of-file record is never looked at.
                discard_input();
                if (count != 0 || scanner.end_record() != 0) return HEX_BAD_RECORD;
                if (!checking_) search_image_identity();
                return HEX_END_OF_FILE;
            case RECORD_END_OF_BANK:
                scanner.read_hex_byte();
                if (count != 0 || scanner.end_record() != 0) {
                    discard_input();
                    return HEX_BAD_RECORD;
                }
                scanner.hand_back_position();
                return HEX_END_OF_BANK;
            default:
                // Extended-address records (02h-05h) included: a bank's addresses are its own.
                scanner.end_record();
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

std::size_t HexReader::refill_input() {
    input_next_ = 0;
    input_end_ = 0;
    if (input_ended_) return 0;
    const std::size_t count = file_->read_bytes(input_.data(), input_.size());
    // A short count means the file has ended or failed, for good.
    if (count < input_.size()) input_ended_ = true;
    input_end_ = count;
    return count;
}

void HexReader::discard_input() {
    input_next_ = 0;
    input_end_ = 0;
    input_ended_ = false;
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
