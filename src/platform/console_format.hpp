#pragma once
// The small printf subset the tool's console output uses.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace odflash {

// One argument of a console_print call: a number for %d, %02d and %04X, or a text for %s.
class ConsoleArg {
  public:
    template <typename Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
    ConsoleArg(Integer value) : number_(static_cast<std::int64_t>(value)) {}  // NOLINT
    ConsoleArg(const char* text)
        : text_(text == nullptr ? std::string_view() : std::string_view(text)) {}  // NOLINT
    ConsoleArg(std::string_view text) : text_(text) {}                             // NOLINT
    ConsoleArg(const std::string& text) : text_(text) {}                           // NOLINT

    std::int64_t number() const { return number_; }
    std::string_view text() const { return text_; }

  private:
    std::int64_t number_ = 0;
    std::string_view text_;
};

// Expands, up to the format's first zero byte, "%s" (up to the text's first zero byte), "%d",
// "%02d", "%04X" (upper-case, at least four digits) and "%%"; any other byte, and a "%" that starts
// none of these, is copied as it is. A directive without an argument left takes 0 or the empty
// text.
std::string format_console_text(std::string_view format, std::span<const ConsoleArg> args);

}  // namespace odflash
