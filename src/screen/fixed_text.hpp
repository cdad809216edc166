#pragma once
// Screen texts put together at compile time from quoted pieces and runs of one graphic byte, so
// that a frame row reads as it is drawn (a corner, 17 double lines, a tee...) and its width is
// checked by the compiler.

#include <array>
#include <cstddef>
#include <string_view>

namespace odflash {

template <std::size_t Length>
struct FixedText {
    std::array<char, Length> bytes{};

    static constexpr std::size_t size() { return Length; }
    constexpr std::string_view view() const { return std::string_view(bytes.data(), Length); }
};

// A quoted piece, without its terminating zero.
template <std::size_t LengthWithZero>
constexpr FixedText<LengthWithZero - 1> quoted(const char (&piece)[LengthWithZero]) {
    FixedText<LengthWithZero - 1> result;
    for (std::size_t i = 0; i + 1 < LengthWithZero; ++i) {
        result.bytes[i] = piece[i];
    }
    return result;
}

// Count copies of one byte.
template <std::size_t Count>
constexpr FixedText<Count> repeated(char byte) {
    FixedText<Count> result;
    result.bytes.fill(byte);
    return result;
}

template <std::size_t Left, std::size_t Right>
constexpr FixedText<Left + Right> operator+(const FixedText<Left>& left,
                                            const FixedText<Right>& right) {
    FixedText<Left + Right> result;
    for (std::size_t i = 0; i < Left; ++i) {
        result.bytes[i] = left.bytes[i];
    }
    for (std::size_t i = 0; i < Right; ++i) {
        result.bytes[Left + i] = right.bytes[i];
    }
    return result;
}

}  // namespace odflash
