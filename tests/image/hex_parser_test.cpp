// The machine-free HEX parser: the records it answers with their places, and the one problem
// that stops it, with its place and its words.

#include "image/hex_parser.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/image_identity.hpp"

namespace odflash {
namespace {

// The span only points into the string, so the text must outlive the parser that reads it. The
// tests therefore keep it in a named variable or in the test parameter; a temporary string would
// leave the span dangling. The length comes from size(), not from a terminator.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One text and the single problem it must stop at. Lines and columns count from 1, with the colon
// included: in ":1G00000000" the G stands at {1, 3}.
struct ProblemCase {
    const char* name;
    std::string text;
    std::size_t records_before;  // sound records answered before the problem
    HexProblemKind kind;
    TextPlace place;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProblemCase. Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const ProblemCase& c, std::ostream* out) {
    *out << c.name;
}

// A function-local static is built on first use, so the suite's registration during static
// initialization finds the table ready. Checksums are the two's complement of the byte sum: 02h +
// ABh + CDh = 17Ah, of which 7Ah is kept, and 100h - 7Ah = 86h. Where a "\x" escape is followed by
// hexadecimal digits, the literal is split, or the escape would swallow them.
const std::vector<ProblemCase>& problem_cases() {
    // clang-format off
    static const std::vector<ProblemCase> cases = {
        {"bad_digit_in_count", ":1G00000000\n", 0, HexProblemKind::NotADigit, {1, 3}, "count: expected a hexadecimal digit, found \"G\""},
        {"bad_digit_in_data", ":0100000012ED\n:02000000AB\tD86\n", 1, HexProblemKind::NotADigit, {2, 12}, "data: expected a hexadecimal digit, found a tab"},
        {"blank_in_address", ":02 000000ABCD86\n", 0, HexProblemKind::NotADigit, {1, 4}, "address: expected a hexadecimal digit, found a blank"},
        {"short_record", ":0200000012\n:00000001FF\n", 0, HexProblemKind::NotADigit, {1, 12}, "data: expected a hexadecimal digit, found the end of the line"},
        {"byte_with_bit_7", ":02000000\xC7" "BCD86\n", 0, HexProblemKind::NotADigit, {1, 10}, "data: expected a hexadecimal digit, found byte C7h"},
        {"checksum_wrong", "\n:02000000ABCD87\n", 0, HexProblemKind::WrongChecksum, {2, 14}, "checksum: the record says 87h, its bytes make 86h"},
        {"count_past_line_end", ":05000000ABCD86\n:00000001FF\n", 0, HexProblemKind::NotADigit, {1, 16}, "data: expected a hexadecimal digit, found the end of the line"},
        {"ends_inside_record", ":0200000012", 0, HexProblemKind::EndedInRecord, {1, 12}, "data: expected a hexadecimal digit, found the end of the file"},
        {"ends_between_digits", ":00000001F", 0, HexProblemKind::EndedInRecord, {1, 11}, "checksum: expected a hexadecimal digit, found the end of the file"},
        {"ends_before_end_record", ":0100000012ED\n", 1, HexProblemKind::NoEndRecord, {2, 1}, "record: expected \":\" (the bank has no end record), found the end of the file"},
        {"empty_text", "", 0, HexProblemKind::NoEndRecord, {1, 1}, "record: expected \":\" (the bank has no end record), found the end of the file"},
        {"type_04", ":020000040001F9\n:00000001FF\n", 0, HexProblemKind::UnknownType, {1, 8}, "type: expected 00h, 01h or 55h, found 04h (extended linear address)"},
        {"type_03_short", ":00000003", 0, HexProblemKind::UnknownType, {1, 8}, "type: expected 00h, 01h or 55h, found 03h (start segment address)"},
        {"type_07", ":00000007F9\n", 0, HexProblemKind::UnknownType, {1, 8}, "type: expected 00h, 01h or 55h, found 07h"},
        {"end_of_file_count_1", ":01000001FE\n", 0, HexProblemKind::EndRecordCount, {1, 2}, "count: an end-of-file record has count 00h, this one 01h"},
        {"end_of_bank_count_1", "x\n:01000055AA\n", 0, HexProblemKind::EndRecordCount, {2, 2}, "count: an end-of-bank record has count 00h, this one 01h"},
        {"end_of_bank_checksum_wrong", ":00000055AC\n", 0, HexProblemKind::WrongChecksum, {1, 10}, "checksum: the record says ACh, its bytes make ABh"},
    };
    // clang-format on
    return cases;
}

class HexParserProblems : public testing::TestWithParam<ProblemCase> {};

TEST_P(HexParserProblems, StopsWithPlaceAndWords) {
    const ProblemCase& c = GetParam();
    HexParser parser(bytes_of(c.text));
    std::size_t records = 0;
    while (parser.next_record()) ++records;
    // The loop ends at the first false answer, so this shows that the sound records ahead of the
    // fault were still answered, and none after it.
    EXPECT_EQ(records, c.records_before);
    const HexProblem& problem = parser.problem();
    EXPECT_EQ(problem.kind, c.kind);
    EXPECT_EQ(problem.place.line, c.place.line);
    EXPECT_EQ(problem.place.column, c.place.column);
    EXPECT_EQ(describe_hex_problem(problem).message, c.message);
    // It stays stopped.
    EXPECT_FALSE(parser.next_record());
    EXPECT_EQ(parser.problem().place, problem.place);
}

// The row's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Texts, HexParserProblems, testing::ValuesIn(problem_cases()),
                         [](const testing::TestParamInfo<ProblemCase>& row) {
                             return row.param.name;
                         });

TEST(HexParser, AnswersRecordsWithPlacesAndSkippedText) {
    const std::string text =
        "image 1.05\r\n"
        ":0312340001027F35\r\n"
        "\n"
        "   :00000055AB ; bank 1\n"
        "\xBA"
        "00000001FF\n"
        ":zz never read";
    HexParser parser(bytes_of(text));

    // ASSERT rather than EXPECT: the checks below read record(), which must not be examined if no
    // record was answered.
    ASSERT_TRUE(parser.next_record());
    EXPECT_EQ(parser.record().type, HEX_RECORD_DATA);
    EXPECT_EQ(parser.record().address, 0x1234);
    EXPECT_EQ(std::vector<std::uint8_t>(parser.record().data.begin(), parser.record().data.end()),
              (std::vector<std::uint8_t>{0x01, 0x02, 0x7F}));
    // The extra parentheses keep the macro from taking the comma inside the braces as an argument
    // separator.
    EXPECT_EQ(parser.record().place, (TextPlace{2, 1}));
    // Blanks and line ends are passed over without being counted: "image 1.05" and its CR LF make
    // 9, not 12.
    EXPECT_EQ(parser.record().skipped_bytes, 9u);  // "image1.05"
    EXPECT_EQ(parser.record().skipped_place, (TextPlace{1, 1}));

    ASSERT_TRUE(parser.next_record());
    EXPECT_EQ(parser.record().type, HEX_RECORD_END_OF_BANK);
    EXPECT_TRUE(parser.record().data.empty());
    // The empty third line counts as a line, and the three blanks put the colon in column 4.
    EXPECT_EQ(parser.record().place, (TextPlace{4, 4}));
    // The count starts afresh for each record; only line ends and blanks lie between these two.
    EXPECT_EQ(parser.record().skipped_bytes, 0u);

    // A colon with bit 7 set is a colon.
    ASSERT_TRUE(parser.next_record());
    EXPECT_EQ(parser.record().type, HEX_RECORD_END_OF_FILE);
    EXPECT_EQ(parser.record().place, (TextPlace{5, 1}));
    EXPECT_EQ(parser.record().skipped_bytes, 6u);  // ";bank1"
    // The record fills columns 4 to 14 and a blank stands at 15, so the first counted byte is the
    // semicolon at 16.
    EXPECT_EQ(parser.record().skipped_place, (TextPlace{4, 16}));
}

// Bit 7 is ignored in digits as it is in colons: B0h reads as "0" and B1h as "1", so the second
// record's type becomes 01h.
TEST(HexParser, LowerCaseDigitsAndBit7Digits) {
    const std::string text =
        std::string(":02000000abcd86\n:") + "\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB1" + "ff\n";
    HexParser parser(bytes_of(text));
    ASSERT_TRUE(parser.next_record());
    EXPECT_EQ(parser.record().data[0], 0xAB);
    EXPECT_EQ(parser.record().data[1], 0xCD);
    ASSERT_TRUE(parser.next_record());
    EXPECT_EQ(parser.record().type, HEX_RECORD_END_OF_FILE);
}

struct IdentityCase {
    const char* name;
    // Offsets in a 64 KiB bank at which the signature is placed; an empty list leaves the bank all
    // zero.
    std::vector<std::size_t> signature_at;
    std::optional<std::size_t> found;
};

// A block of 36 bytes must end within the first 32 KiB: 7FDCh + 24h = 8000h just fits, while 7FDDh
// would end one byte past. A later signature that does not fit must not hide an earlier one that
// does, so 2000h wins over 7FE0h.
TEST(ImageIdentity, LastSignatureWhoseBlockFitsInTheFirstBlock) {
    // clang-format off
    const std::vector<IdentityCase> cases = {
        {"none", {}, std::nullopt},
        {"at_0", {0}, 0},
        {"at_7fdc", {0x7FDC}, 0x7FDC},
        {"at_7fdd", {0x7FDD}, std::nullopt},
        {"in_second_block", {0x8000}, std::nullopt},
        {"twice", {0x1000, 0x5000}, 0x5000},
        {"fitting_then_not", {0x2000, 0x7FE0}, 0x2000},
    };
    // clang-format on
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bank for each case, so no signature is left over from the one before.
        std::vector<std::uint8_t> bank(0x10000, 0x00);
        for (const std::size_t at : c.signature_at) {
            // Only the signature is written and the rest of the block stays zero, so the search
            // has nothing else to go by.
            std::copy(IDENTITY_SIGNATURE.begin(), IDENTITY_SIGNATURE.end(),
                      bank.begin() + static_cast<std::ptrdiff_t>(at));
        }
        // Comparing optionals keeps a block found at offset 0 apart from no block at all.
        EXPECT_EQ(find_identity_block(bank), c.found);
    }
}

}  // namespace
}  // namespace odflash
