#pragma once
// The small printf subset the tool's console output uses.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace odflash {

class ConsoleArg {
public:
    template <typename Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
    ConsoleArg(Integer value) : number_(static_cast<std::int64_t>(value)) {}  // NOLINT
    ConsoleArg(const char* text) : text_(text) {}                              // NOLINT

    std::int64_t number() const { return number_; }
    const char* text() const { return text_; }

private:
    std::int64_t number_ = 0;
    const char* text_ = nullptr;
};

// Expands "%s", "%d", "%02d", "%04X" and "%%"; any other byte is copied as it is.
std::string format_console_text(std::string_view format, std::span<const ConsoleArg> args);

}  // namespace odflash
