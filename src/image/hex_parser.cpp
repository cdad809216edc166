#include "image/hex_parser.hpp"

#include <cstring>

#include "platform/ascii_text.hpp"

namespace odflash {

namespace {

constexpr std::uint8_t RECORD_MARK = 0x3A;  // ':'
constexpr std::uint8_t LINE_FEED = 0x0A;
constexpr std::uint8_t LOW_SEVEN_BITS = 0x7F;

// Value of a digit by the low seven bits of its byte: the image may come through a channel that
// sets bit 7, so that bit never counts.
constexpr std::array<std::int8_t, 128> make_digit_values() {
    std::array<std::int8_t, 128> values{};
    for (std::size_t byte = 0; byte < values.size(); ++byte) {
        values[byte] = static_cast<std::int8_t>(hex_digit_value(static_cast<char>(byte)));
    }
    return values;
}
constexpr std::array<std::int8_t, 128> DIGIT_VALUES = make_digit_values();

int digit_at(const std::uint8_t* at) {
    // The mask also keeps the index inside the 128 entries: B1h is looked up as 31h, the digit 1.
    // A negative value means no digit.
    return DIGIT_VALUES[*at & LOW_SEVEN_BITS];
}

// Text that carries nothing when it is dropped between records.
bool is_blank(std::uint8_t byte) {
    const std::uint8_t low = byte & LOW_SEVEN_BITS;
    return low == ' ' || low == '\t' || low == LINE_FEED || low == '\r' || low == '\f';
}

std::string hex_value(std::uint8_t value) {
    return std::string{high_hex_digit(value), low_hex_digit(value), 'h'};
}

const char* field_name(HexField field) {
    switch (field) {
        case HexField::RecordMark:
            return "record";
        case HexField::Count:
            return "count";
        case HexField::Address:
            return "address";
        case HexField::Type:
            return "type";
        case HexField::Data:
            return "data";
        case HexField::Checksum:
            return "checksum";
    }
    return "record";
}

// A byte as it stood in the text, readable whatever it is.
std::string byte_in_words(std::uint8_t byte) {
    if (byte == ' ') return "a blank";
    if (byte == '\t') return "a tab";
    if (byte == LINE_FEED) return "the end of the line";
    // The whole byte is compared here, bit 7 included, so C7h is shown as "byte C7h" and not as
    // the letter G.
    if (byte > ' ' && byte < 0x7F) return std::string{'"', static_cast<char>(byte), '"'};
    return "byte " + hex_value(byte);
}

std::string record_name(std::uint8_t type) {
    return type == HEX_RECORD_END_OF_FILE ? "an end-of-file record" : "an end-of-bank record";
}

std::string type_in_words(std::uint8_t type) {
    switch (type) {
        case 0x02:
            return "02h (extended segment address)";
        case 0x03:
            return "03h (start segment address)";
        case 0x04:
            return "04h (extended linear address)";
        case 0x05:
            return "05h (start linear address)";
        default:
            return hex_value(type);
    }
}

}  // namespace

// Most kinds fill expected and found and share the sentence at the end; a wrong checksum and an
// end record's count word their own message and return early.
HexProblemText describe_hex_problem(const HexProblem& problem) {
    HexProblemText text;
    text.field = field_name(problem.field);
    switch (problem.kind) {
        case HexProblemKind::NoEndRecord:
            text.expected = "\":\" (the bank has no end record)";
            text.found = "the end of the file";
            break;
        case HexProblemKind::EndedInRecord:
            text.expected = "a hexadecimal digit";
            text.found = "the end of the file";
            break;
        case HexProblemKind::NotADigit:
            text.expected = "a hexadecimal digit";
            text.found = byte_in_words(problem.found);
            break;
        case HexProblemKind::WrongChecksum:
            text.expected = hex_value(problem.wanted);
            text.found = hex_value(problem.found);
            text.message = text.field + ": the record says " + text.found + ", its bytes make " +
                           text.expected;
            return text;
        case HexProblemKind::EndRecordCount:
            text.expected = "00h";
            text.found = hex_value(problem.found);
            text.message = text.field + ": " + record_name(problem.record_type) + " has count " +
                           text.expected + ", this one " + text.found;
            return text;
        case HexProblemKind::UnknownType:
            text.expected = "00h, 01h or 55h";
            text.found = type_in_words(problem.found);
            break;
    }
    text.message = text.field + ": expected " + text.expected + ", found " + text.found;
    return text;
}

HexParser::HexParser(std::span<const std::uint8_t> text)
    : begin_(text.data()), end_(text.data() + text.size()), at_(text.data()) {}

HexParser::HexParser(TextFile& file)
    : file_(&file), window_(HEX_STREAM_WINDOW_BYTES), file_ended_(false) {
    begin_ = end_ = at_ = window_.data();
}

const std::uint8_t* HexParser::make_room(const std::uint8_t* at, std::size_t wanted) {
    if (file_ended_ || static_cast<std::size_t>(end_ - at) >= wanted) return at;
    // What is not yet read moves to the start of the window, and the file fills the rest.
    std::uint8_t* const start = window_.data();
    const auto kept = static_cast<std::size_t>(end_ - at);
    window_offset_ += static_cast<std::uint64_t>(at - begin_);
    if (kept != 0 && at != start) std::memmove(start, at, kept);
    const std::size_t space = window_.size() - kept;
    const std::size_t got = file_->read_bytes(start + kept, space);
    // A short count is the end of the file or a read error, for good.
    if (got < space) file_ended_ = true;
    begin_ = start;
    end_ = start + kept + got;
    return start;
}

std::uint32_t HexParser::column_of(const std::uint8_t* at) const {
    const std::uint64_t offset = window_offset_ + static_cast<std::uint64_t>(at - begin_);
    const std::uint64_t column = offset - line_start_ + 1;
    // A line of more than 4 GiB shows the largest column there is.
    return column > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(column);
}

bool HexParser::fail(HexProblemKind kind, HexField field, const std::uint8_t* at) {
    stopped_ = true;
    problem_.kind = kind;
    problem_.field = field;
    problem_.place = {line_, column_of(at)};
    at_ = at;
    return false;
}

bool HexParser::next_record() {
    if (stopped_) return false;
    const std::uint8_t* at = at_;

    // Line ends, blank lines and any other text between records are dropped alike.
    record_.skipped_bytes = 0;
    for (;;) {
        if (at == end_) {
            at = make_room(at, 1);
            if (at == end_) return fail(HexProblemKind::NoEndRecord, HexField::RecordMark, at);
        }
        const std::uint8_t byte = *at++;
        if ((byte & LOW_SEVEN_BITS) == RECORD_MARK) break;
        if (byte == LINE_FEED) {
            ++line_;
            line_start_ = window_offset_ + static_cast<std::uint64_t>(at - begin_);
        } else if (!is_blank(byte) && record_.skipped_bytes++ == 0) {
            record_.skipped_place = {line_, column_of(at) - 1};
        }
    }
    record_.place = {line_, column_of(at) - 1};
    // The whole record in the window at once, however the file's reads fall.
    at = make_room(at, HEX_RECORD_MAX_DIGITS);
    const std::uint8_t* const end = end_;

    // One digit pair; the first byte that is not a digit, or the end of the text, stops it.
    std::uint8_t sum = 0;
    std::uint8_t value = 0;
    HexField field = HexField::Count;
    const auto take_byte = [&]() {
        if (end - at < 2 || (digit_at(at) | digit_at(at + 1)) < 0) return false;
        value = static_cast<std::uint8_t>(digit_at(at) << 4 | digit_at(at + 1));
        sum = static_cast<std::uint8_t>(sum + value);
        at += 2;
        return true;
    };
    const auto fail_in_record = [&]() {
        const std::uint8_t* bad = at;
        if (bad != end && digit_at(bad) >= 0) ++bad;
        if (bad == end) return fail(HexProblemKind::EndedInRecord, field, bad);
        problem_.found = *bad;
        return fail(HexProblemKind::NotADigit, field, bad);
    };

    if (!take_byte()) return fail_in_record();
    const std::uint8_t count = value;
    field = HexField::Address;
    if (!take_byte()) return fail_in_record();
    const std::uint8_t address_high = value;
    if (!take_byte()) return fail_in_record();
    const auto address = static_cast<std::uint16_t>(address_high << 8 | value);
    field = HexField::Type;
    const std::uint8_t* const type_at = at;
    if (!take_byte()) return fail_in_record();
    const std::uint8_t type = value;

    record_.type = type;
    record_.count = count;
    record_.address = address;
    record_.data = {};
    if (type == HEX_RECORD_DATA) {
        field = HexField::Data;
        std::uint8_t* const data = data_.data();
        for (unsigned stored = 0; stored < count; ++stored) {
            if (!take_byte()) return fail_in_record();
            data[stored] = value;
        }
        record_.data = std::span<const std::uint8_t>(data_.data(), count);
    } else if (type != HEX_RECORD_END_OF_FILE && type != HEX_RECORD_END_OF_BANK) {
        // Extended-address records (02h-05h) included: a bank's addresses are its own.
        problem_.found = type;
        return fail(HexProblemKind::UnknownType, HexField::Type, type_at);
    }

    field = HexField::Checksum;
    const std::uint8_t* const checksum_at = at;
    const std::uint8_t before_checksum = sum;
    if (!take_byte()) return fail_in_record();
    // In the end records the address is read and ignored, and no data bytes are read: a count
    // other than 0 fails instead.
    if (type != HEX_RECORD_DATA && count != 0) {
        problem_.found = count;
        problem_.record_type = type;
        return fail(HexProblemKind::EndRecordCount, HexField::Count, type_at - 6);
    }
    if (sum != 0) {
        problem_.found = value;
        problem_.wanted = static_cast<std::uint8_t>(0x100 - before_checksum);
        return fail(HexProblemKind::WrongChecksum, HexField::Checksum, checksum_at);
    }
    at_ = at;
    return true;
}

std::uint64_t HexParser::count_visible_rest() {
    std::uint64_t visible = 0;
    const std::uint8_t* at = at_;
    for (;;) {
        for (; at != end_; ++at) {
            const std::uint8_t low = *at & LOW_SEVEN_BITS;
            if (low != ' ' && low != '\t' && low != LINE_FEED && low != '\r') ++visible;
        }
        at = make_room(at, 1);
        if (at == end_) break;
    }
    at_ = at;
    stopped_ = true;
    return visible;
}

}  // namespace odflash
