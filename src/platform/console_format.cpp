/*
 * Expands a format in one pass from left to right, taking arguments in order. A ConsoleArg carries
 * both a number and a text, so a directive that meets the wrong sort of argument prints 0 or
 * nothing.
 */
#include "platform/console_format.hpp"

#include <cinttypes>
#include <cstdio>

namespace odflash {

namespace {

// The pattern must take exactly one 64-bit integer. The longest decimal result, a sign and 19
// digits, fits the 32 bytes.
std::string format_number(const char* pattern, std::int64_t value) {
    char digits[32];
    const int length = std::snprintf(digits, sizeof digits, pattern, value);
    return std::string(digits, static_cast<std::size_t>(length));
}

// The cast shows a negative number in 64-bit two's complement: -1 prints sixteen F digits, while
// 10 prints 000A.
std::string format_hex(std::int64_t value) {
    char digits[32];
    const int length =
        std::snprintf(digits, sizeof digits, "%04" PRIX64, static_cast<std::uint64_t>(value));
    return std::string(digits, static_cast<std::size_t>(length));
}

}  // namespace

std::string format_console_text(std::string_view format, std::span<const ConsoleArg> args) {
    std::string out;
    std::size_t next_arg = 0;
    const auto take = [&]() -> ConsoleArg {
        return next_arg < args.size() ? args[next_arg++] : ConsoleArg(0);
    };
    const auto starts = [&](std::size_t at, std::string_view directive) {
        return format.substr(at, directive.size()) == directive;
    };

    // A format is a C string: it ends at its first zero byte.
    format = format.substr(0, format.find('\0'));
    std::size_t at = 0;
    while (at < format.size()) {
        if (format[at] != '%') {
            out += format[at++];
        } else if (starts(at, "%%")) {
            out += '%';
            at += 2;
        } else if (starts(at, "%s")) {
            const std::string_view text = take().text();
            out += text.substr(0, text.find('\0'));
            at += 2;
        } else if (starts(at, "%d")) {
            out += format_number("%" PRId64, take().number());
            at += 2;
        } else if (starts(at, "%02d")) {
            out += format_number("%02" PRId64, take().number());
            at += 4;
        } else if (starts(at, "%04X")) {
            out += format_hex(take().number());
            at += 4;
        } else {
            // Only the percent sign is copied here and no argument is taken; the loop then copies
            // the rest, so "%5d" comes out unchanged.
            out += format[at++];
        }
    }
    return out;
}

}  // namespace odflash
