// The shared text rules: case folding of a-z only, and hexadecimal digits and runs of digits in
// either case.

#include "platform/ascii_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace {

using odflash::digits_value;

TEST(AsciiText, FoldsOnlyTheLettersAToZ) {
    EXPECT_TRUE(odflash::same_in_any_case("dvd-rom qmx4417c", "DVD-ROM QMX4417C"));
    EXPECT_FALSE(odflash::same_in_any_case("QMX4417", "QMX4417C"));
    EXPECT_FALSE(odflash::same_in_any_case("\xe4", "\xc4"));  // no folding beyond ASCII
    EXPECT_FALSE(odflash::same_in_any_case("@[", "`{"));      // the neighbours of the letters
}

TEST(AsciiText, ReadsARunOfDigitsInItsBase) {
    struct Case {
        std::string_view digits;
        int base;
        std::optional<std::uint64_t> value;
    };
    const std::vector<Case> cases = {
        {"0", 10, 0},
        {"1234", 10, 1234},
        {"7fDc", 16, 0x7FDC},
        {"17", 8, 15},
        {"18446744073709551615", 10, UINT64_MAX},
        {"FFFFFFFFFFFFFFFF", 16, UINT64_MAX},
        {"", 10, std::nullopt},
        {"18446744073709551616", 10, std::nullopt},  // one beyond 64 bits
        {"10000000000000000", 16, std::nullopt},
        {"1a", 10, std::nullopt},  // a hex digit is no decimal digit
        {"8", 8, std::nullopt},
        {"G", 16, std::nullopt},
        {"+1", 10, std::nullopt},
        {" 1", 10, std::nullopt},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(digits_value(row.digits, row.base), row.value)
            << "'" << row.digits << "' in base " << row.base;
    }
}

}  // namespace
