#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "atapi/task_file.hpp"
#include "platform/sim/sim_machine.hpp"
#include "screen/screen.hpp"

namespace odflash {
namespace {

// Values the parser must leave alone unless a position 1 to 4 is named.
constexpr std::uint16_t UNTOUCHED_BASE = 0x1234;
constexpr std::uint8_t UNTOUCHED_SELECT = 0x5A;

struct Forced {
    std::uint16_t task_file_base;
    std::uint8_t device_select;
    const char* label;
};

struct Case {
    const char* what;
    std::vector<std::string> arguments;  // after the tool's name
    bool accepted;
    std::string image_name;       // when accepted
    std::uint8_t drive_position;  // after a parse that got past the argument count
    std::optional<Forced> forced;
};

const Forced PRIMARY_MASTER{0x1F0, 0xA0, "PRIMARY MASTER"};
const Forced PRIMARY_SLAVE{0x1F0, 0xB0, "PRIMARY SLAVE"};
const Forced SECONDARY_MASTER{0x170, 0xA0, "SECONDARY MASTER"};
const Forced SECONDARY_SLAVE{0x170, 0xB0, "SECONDARY SLAVE"};

const Case CASES[] = {
    {"no argument", {}, false, "", 0, std::nullopt},
    {"three arguments", {"fw", "1", "x"}, false, "", 0, std::nullopt},
    {"a name", {"fw"}, true, "FW.HEX", 0, std::nullopt},
    {"the extension is always appended", {"Fw.hex"}, true, "FW.HEX.HEX", 0, std::nullopt},
    {"drive and directories kept, upper-cased",
     {"c:\\img\\new\\fw"},
     true,
     "C:\\IMG\\NEW\\FW.HEX",
     0,
     std::nullopt},
    {"only a-z change case", {"a-z_\xE4\xFC.1"}, true, "A-Z_\xE4\xFC.1.HEX", 0, std::nullopt},
    {"position 1", {"fw", "1"}, true, "FW.HEX", 1, PRIMARY_MASTER},
    {"position 2", {"fw", "2"}, true, "FW.HEX", 2, PRIMARY_SLAVE},
    {"position 3", {"fw", "3"}, true, "FW.HEX", 3, SECONDARY_MASTER},
    {"position 4", {"fw", "4"}, true, "FW.HEX", 4, SECONDARY_SLAVE},
    {"position 0 is a scan", {"fw", "0"}, true, "FW.HEX", 0, std::nullopt},
    {"position 5 is a scan", {"fw", "5"}, true, "FW.HEX", 5, std::nullopt},
    {"position x reads as 0", {"fw", "x"}, true, "FW.HEX", 0, std::nullopt},
    {"position -1 is 255 in eight bits", {"fw", "-1"}, true, "FW.HEX", 255, std::nullopt},
    {"position 257 is 1 in eight bits", {"fw", "257"}, true, "FW.HEX", 1, PRIMARY_MASTER},
    {"position 3x reads as 3", {"fw", "3x"}, true, "FW.HEX", 3, SECONDARY_MASTER},
    {"leading blanks and a plus sign", {"fw", "  +4"}, true, "FW.HEX", 4, SECONDARY_SLAVE},
    {"an empty position", {"fw", ""}, true, "FW.HEX", 0, std::nullopt},
    {"usage request", {"/?"}, false, "", 0, std::nullopt},
    {"usage request with a position still draws its label",
     {"/?", "2"},
     false,
     "",
     2,
     PRIMARY_SLAVE},
};

class CommandLineTest : public testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, Parses) {
    const Case& c = GetParam();
    sim::SimMachine machine;
    Screen screen(machine);
    TaskFile task_file(machine);
    task_file.task_file_base = UNTOUCHED_BASE;
    task_file.device_select = UNTOUCHED_SELECT;
    CommandLine command_line(screen, task_file);
    machine.console_clear();

    std::vector<const char*> argv{"odflash"};
    for (const std::string& argument : c.arguments) {
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;

    EXPECT_EQ(command_line.parse_command_line(argc, argv.data()), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(command_line.image_name, c.image_name);
    }
    EXPECT_EQ(task_file.drive_position, c.drive_position);
    EXPECT_EQ(task_file.position_forced, c.forced.has_value());
    EXPECT_EQ(task_file.task_file_base, c.forced ? c.forced->task_file_base : UNTOUCHED_BASE);
    EXPECT_EQ(task_file.device_select, c.forced ? c.forced->device_select : UNTOUCHED_SELECT);

    // The label stands in the DRIVE on PORT field, yellow on blue; without one, row 9 is blank.
    const std::string label = c.forced ? c.forced->label : "";
    for (int column = 1; column <= 80; ++column) {
        const ScreenCell& cell = machine.screen().cell(column, 9);
        const int in_label = column - 26;
        if (in_label >= 0 && in_label < static_cast<int>(label.size())) {
            EXPECT_EQ(
                cell,
                (ScreenCell{static_cast<std::uint8_t>(label[static_cast<std::size_t>(in_label)]),
                            0x1E}))
                << "column " << column;
        } else {
            EXPECT_EQ(cell.glyph, ' ') << "column " << column;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& param_info) {
                             std::string name;
                             for (const char* p = param_info.param.what; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(ReadPositionNumberTest, AsAtoiInEightBits) {
    struct Number {
        const char* text;
        std::uint8_t value;
    };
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
