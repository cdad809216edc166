// The HEX parser under libFuzzer: the input is an image's text. Every record the parser answers
// is read again here from the text it came from, in this target's own reading of a record (a
// colon by its low seven bits, digit pairs by theirs, the sum of all bytes 0), and must agree in
// type, count, address, data and place; a problem must stay the same on every later call and
// have words; and the whole image the update would write is a whole number of banks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image/banked_image.hpp"
#include "image/hex_parser.hpp"
#include "run/flash_banks.hpp"

namespace {

void require(bool holds) {
    if (!holds) __builtin_trap();
}

int digit(std::uint8_t byte) {
    const int low = byte & 0x7F;
    if (low >= '0' && low <= '9') return low - '0';
    if (low >= 'A' && low <= 'F') return low - 'A' + 10;
    if (low >= 'a' && low <= 'f') return low - 'a' + 10;
    return -1;
}

std::optional<std::uint8_t> pair_at(std::span<const std::uint8_t> text, std::size_t at) {
    if (at + 2 > text.size() || digit(text[at]) < 0 || digit(text[at + 1]) < 0) return {};
    return static_cast<std::uint8_t>(digit(text[at]) << 4 | digit(text[at + 1]));
}

void check_record(std::span<const std::uint8_t> text, std::size_t end,
                  const odflash::HexRecord& record) {
    const std::size_t pairs = 5 + (record.type == odflash::HEX_RECORD_DATA ? record.count : 0);
    require(end >= 1 + 2 * pairs);
    const std::size_t start = end - 1 - 2 * pairs;
    require((text[start] & 0x7F) == ':');
    std::uint8_t sum = 0;
    std::uint8_t fields[5 + 255];
    for (std::size_t k = 0; k < pairs; ++k) {
        const std::optional<std::uint8_t> value = pair_at(text, start + 1 + 2 * k);
        require(value.has_value());
        fields[k] = *value;
        sum = static_cast<std::uint8_t>(sum + *value);
    }
    require(sum == 0);
    require(fields[0] == record.count);
    require((fields[1] << 8 | fields[2]) == record.address);
    require(fields[3] == record.type);
    if (record.type == odflash::HEX_RECORD_DATA) {
        require(record.data.size() == record.count);
        for (std::size_t k = 0; k < record.count; ++k) require(record.data[k] == fields[4 + k]);
    } else {
        require(record.type == odflash::HEX_RECORD_END_OF_FILE ||
                record.type == odflash::HEX_RECORD_END_OF_BANK);
        require(record.count == 0 && record.data.empty());
    }
    // Its place: lines end at each line feed byte, columns count bytes from 1.
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < start; ++k) {
        if (text[k] == 0x0A) {
            ++line;
            line_start = k + 1;
        }
    }
    require(record.place.line == line);
    require(record.place.column == start - line_start + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> text(data, size);
    odflash::HexParser parser(text);
    std::size_t records = 0;
    bool ended_with_end_of_file = false;
    while (parser.next_record()) {
        ++records;
        require(records <= size / 11);
        check_record(text, parser.offset(), parser.record());
        ended_with_end_of_file = parser.record().type == odflash::HEX_RECORD_END_OF_FILE;
        if (ended_with_end_of_file) break;
    }
    if (!ended_with_end_of_file) {
        const odflash::HexProblem problem = parser.problem();
        require(!parser.next_record());
        require(parser.problem().kind == problem.kind && parser.problem().place == problem.place);
        require(problem.place.line >= 1 && problem.place.column >= 1);
        require(!odflash::describe_hex_problem(problem).message.empty());
    }

    const odflash::BankedImage image = odflash::read_banked_image(text);
    require(image.bytes.size() % odflash::BANK_BYTES == 0);
    // The same parser under the whole-image reading: a problem exactly where no end-of-file
    // record was reached.
    require(image.problem.has_value() == !ended_with_end_of_file);
    return 0;
}
