#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace odflash {
namespace {

struct Case {
    const char* what;
    std::vector<std::string> arguments;  // after the tool's name
    bool accepted;
    std::string image_name;                // when accepted
    std::optional<std::uint8_t> position;  // read once the argument count fits
};

const Case CASES[] = {
    {"no argument", {}, false, "", std::nullopt},
    {"three arguments", {"fw", "1", "x"}, false, "", std::nullopt},
    {"a name", {"fw"}, true, "FW.HEX", 0},
    {"the extension is always appended", {"Fw.hex"}, true, "FW.HEX.HEX", 0},
    {"drive and directories kept, upper-cased",
     {"c:\\img\\new\\fw"},
     true,
     "C:\\IMG\\NEW\\FW.HEX",
     0},
    {"only a-z change case", {"a-z_\xE4\xFC.1"}, true, "A-Z_\xE4\xFC.1.HEX", 0},
    {"position 1", {"fw", "1"}, true, "FW.HEX", 1},
    {"position 2", {"fw", "2"}, true, "FW.HEX", 2},
    {"position 3", {"fw", "3"}, true, "FW.HEX", 3},
    {"position 4", {"fw", "4"}, true, "FW.HEX", 4},
    {"position 0 is a scan", {"fw", "0"}, true, "FW.HEX", 0},
    {"position 5 is a scan", {"fw", "5"}, true, "FW.HEX", 5},
    {"position x reads as 0", {"fw", "x"}, true, "FW.HEX", 0},
    {"position -1 is 255 in eight bits", {"fw", "-1"}, true, "FW.HEX", 255},
    {"position 257 is 1 in eight bits", {"fw", "257"}, true, "FW.HEX", 1},
    {"position 3x reads as 3", {"fw", "3x"}, true, "FW.HEX", 3},
    {"leading blanks and a plus sign", {"fw", "  +4"}, true, "FW.HEX", 4},
    {"an empty position", {"fw", ""}, true, "FW.HEX", 0},
    {"usage request", {"/?"}, false, "", 0},
    {"usage request with a position still reads it", {"/?", "2"}, false, "", 2},
};

class CommandLineTest : public testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, Parses) {
    const Case& c = GetParam();
    const CommandLine command_line;

    std::vector<const char*> argv{"odflash"};
    for (const std::string& argument : c.arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;

    const ParsedCommandLine parsed = command_line.parse_command_line(argc, argv.data());
    EXPECT_EQ(parsed.accepted, c.accepted);
    EXPECT_EQ(parsed.image_name, c.accepted ? c.image_name : "");
    EXPECT_EQ(parsed.position, c.position);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& param_info) {
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameterised test's name, so "position 3x reads as 3" becomes
                             // position_3x_reads_as_3.
                             std::string name;
                             for (const char* p = param_info.param.what; *p != '\0'; ++p) {
                                 // The cast matters because isalnum is undefined for a negative
                                 // char.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// The probe's line: the position alone.
TEST(CommandLinePositionOnlyTest, Parses) {
    struct Row {
        std::vector<const char*> arguments;  // after the program's name
        bool accepted;
        std::optional<std::uint8_t> position;
    };
    // clang-format off
    const Row rows[] = {
        {{}, true, 0},                           // a scan
        {{"3"}, true, 3},
        {{"-1"}, true, 255},
        {{"/?"}, false, std::nullopt},           // the usage text, no position read
        {{"1", "2"}, false, std::nullopt},       // one argument too many
    };
    // clang-format on
    const CommandLine command_line(CommandShape::PositionOnly);
    for (const Row& row : rows) {
        std::vector<const char*> argv{"odflash-probe"};
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        argv.push_back(nullptr);
        const ParsedCommandLine parsed =
            command_line.parse_command_line(static_cast<int>(argv.size()) - 1, argv.data());
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        EXPECT_EQ(parsed.accepted, row.accepted);
        EXPECT_EQ(parsed.image_name, "");
        EXPECT_EQ(parsed.position, row.position);
    }
}

// Reading follows atoi: leading white space and one sign are taken, and digits count up to the
// first other character. Only the low eight bits are kept, so "-255" gives 1 and "65539", which is
// 65536 + 3, gives 3.
TEST(ReadPositionNumberTest, AsAtoiInEightBits) {
    struct Number {
        const char* text;
        std::uint8_t value;
    };
    // The long run of nines must give 0xFF. Its low byte is FF if the number wraps, since 10 to
    // the 20th is a multiple of 256, and also if it is clamped to the largest int.
    const Number numbers[] = {
        {"", 0},     {"x", 0},    {"-", 0},   {"+", 0},      {"0", 0},
        {"4", 4},    {"04", 4},   {"4 ", 4},  {" \t\n4", 4}, {"-1", 255},
        {"-256", 0}, {"-255", 1}, {"256", 0}, {"257", 1},    {"3x", 3},
        {"3.9", 3},  {"+-3", 0},  {"- 3", 0}, {"65539", 3},  {"99999999999999999999", 0xFF},
    };
    for (const Number& n : numbers) {
        EXPECT_EQ(read_position_number(n.text), n.value) << '"' << n.text << '"';
    }
}

}  // namespace
}  // namespace odflash
