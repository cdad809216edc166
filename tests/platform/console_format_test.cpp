#include "platform/console_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace odflash {
namespace {

TEST(ConsoleFormatTest, Directives) {
    struct Case {
        std::string_view format;
        std::vector<ConsoleArg> args;
        std::string expected;
    };
    const std::string with_zero("ab\0cd", 5);
    const Case cases[] = {
        {"plain text", {}, "plain text"},
        {"%s", {"fail to open input file!"}, "fail to open input file!"},
        {"[%s]", {std::string_view(with_zero)}, "[ab]"},  // a text ends at its first zero byte
        {"Bank%d OK!", {0}, "Bank0 OK!"},
        {"Bank%d OK!", {12}, "Bank12 OK!"},
        {"%d", {-5}, "-5"},
        {"\b\b\b%02d%%     ", {7}, "\b\b\b07%     "},
        {"%02d%%", {100}, "100%"},
        {"[ %04X ]   Finished!", {0x00FE}, "[ 00FE ]   Finished!"},
        {"%04X", {0xBEEF}, "BEEF"},
        {"%04X", {0x12345}, "12345"},
        {"%s-%d-%04X", {"a", 2, 0x0a}, "a-2-000A"},
        {"100%", {}, "100%"},           // a lone percent sign at the end stays
        {"%x %5d %", {1}, "%x %5d %"},  // anything that is no known directive is copied
        {"%d %s", {}, "0 "},            // missing arguments give 0 and the empty text
        {std::string_view("ab\0%d", 5), {1}, "ab"},  // the format ends at its first zero byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_console_text(c.format, c.args), c.expected) << "format " << c.format;
    }
}

}  // namespace
}  // namespace odflash
