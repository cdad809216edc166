#pragma once
// The few text rules of a DOS program that several places share: letters compared without
// regard to case (only a-z fold, as DOS folds file names and the drive's model test folds the
// product name), and hexadecimal digits in either case.

#include <cstdint>
#include <optional>
#include <string_view>

namespace odflash {

inline constexpr std::string_view UPPER_HEX_DIGITS = "0123456789ABCDEF";
inline constexpr int NOT_A_HEX_DIGIT = -1;

constexpr char fold_to_upper(char letter) {
    return letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
}

constexpr bool same_in_any_case(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (fold_to_upper(left[i]) != fold_to_upper(right[i])) {
            return false;
        }
    }
    return true;
}

// 0 to 15 for 0-9, A-F and a-f; NOT_A_HEX_DIGIT for anything else.
constexpr int hex_digit_value(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    const char upper = fold_to_upper(digit);
    if (upper >= 'A' && upper <= 'F') return upper - 'A' + 10;
    return NOT_A_HEX_DIGIT;
}

// The value of a run of digits of `base` (2 to 16, letters in either case); nothing for an empty
// run, a character that is no digit of the base, or a value beyond 64 bits.
constexpr std::optional<std::uint64_t> digits_value(std::string_view digits, int base) {
    if (digits.empty()) return std::nullopt;
    const auto wide_base = static_cast<std::uint64_t>(base);
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int digit = hex_digit_value(c);
        if (digit == NOT_A_HEX_DIGIT || digit >= base) return std::nullopt;
        const auto wide_digit = static_cast<std::uint64_t>(digit);
        if (value > (UINT64_MAX - wide_digit) / wide_base) return std::nullopt;
        value = value * wide_base + wide_digit;
    }
    return value;
}

// The two upper-case digits of a byte, high digit first.
constexpr char high_hex_digit(std::uint8_t byte) {
    return UPPER_HEX_DIGITS[byte >> 4];
}
constexpr char low_hex_digit(std::uint8_t byte) {
    return UPPER_HEX_DIGITS[byte & 0x0F];
}

}  // namespace odflash
