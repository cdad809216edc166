// The line left on standard error, as the PC's own console shows it and as a pipe carries it.

#include "platform/linux/error_line.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace odflash {
namespace {

// A state line as long as the update's 254 line with all four positions answering.
const std::string LONG_LINE =
    "odflash: no DVD-ROM QMX4417C answered on any of the four positions (SECONDARY MASTER and "
    "SECONDARY SLAVE: no device; PRIMARY SLAVE and PRIMARY MASTER: the reset answered, no "
    "INQUIRY (an ATA disk, or no device)); nothing was sent to a drive's flash: check the "
    "cable, the drive's jumper and the IDE mode in the BIOS setup; a drive whose firmware no "
    "longer starts is reached only by naming its position, `odflash FW P`";

std::vector<std::string> rows_of(const std::string& folded) {
    std::vector<std::string> rows;
    std::istringstream in(folded);
    for (std::string row; std::getline(in, row);) rows.push_back(row);
    return rows;
}

// The rows joined again: the words of the line, in order, nothing added but the indent.
std::string words_of(const std::vector<std::string>& rows) {
    std::string joined;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string row = rows[i];
        if (i > 0) {
            EXPECT_EQ(row.rfind("  ", 0), 0u) << "row " << i << " is not indented: " << row;
            row.erase(0, 2);
            joined += ' ';
        }
        joined += row;
    }
    return joined;
}

struct FoldCase {
    const char* name;
    std::string line;
    std::size_t columns;
    std::vector<std::string> rows;
};

TEST(ErrorLine, FoldsBetweenWordsWithinTheColumns) {
    const std::vector<FoldCase> cases = {
        {"a short line stays one row",
         "odflash: written and verified",
         79,
         {"odflash: written and verified"}},
        {"a line of exactly the columns stays one row", "aaaa bbbb", 9, {"aaaa bbbb"}},
        {"one column more folds at the blank", "aaaa bbbbb", 9, {"aaaa", "  bbbbb"}},
        {"several rows", "one two three four five", 9, {"one two", "  three", "  four", "  five"}},
        {"a word longer than a row is cut", "abcdefghijkl", 5, {"abcde", "  fgh", "  ijk", "  l"}},
        {"an empty line is one empty row", "", 79, {""}},
    };
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows_of(fold_for_console(c.line, c.columns)), c.rows);
    }
}

TEST(ErrorLine, TheLongStateLineKeepsEveryWordWithin79Columns) {
    const std::vector<std::string> rows = rows_of(fold_for_console(LONG_LINE));
    ASSERT_GT(rows.size(), 4u);
    for (const std::string& row : rows) EXPECT_LE(row.size(), 79u) << row;
    EXPECT_EQ(words_of(rows), LONG_LINE);
}

// A terminal gets the folded rows; a pipe or a file gets the one line a script reads.
TEST(ErrorLine, FoldedOnATerminalOneLineOtherwise) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios modes{};
    ASSERT_EQ(tcgetattr(slave, &modes), 0);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the rows as written, no CR added
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &modes), 0);
    std::FILE* terminal = fdopen(slave, "w");
    ASSERT_NE(terminal, nullptr);
    write_error_line(terminal, LONG_LINE);
    std::string shown;
    const std::string expected = fold_for_console(LONG_LINE);
    char buffer[1024];
    while (shown.size() < expected.size()) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(shown, expected);
    std::fclose(terminal);
    close(master);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    write_error_line(file, LONG_LINE);
    std::rewind(file);
    std::string written(LONG_LINE.size() + 8, '\0');
    written.resize(std::fread(written.data(), 1, written.size(), file));
    EXPECT_EQ(written, LONG_LINE + "\n");
    std::fclose(file);
}

// A report of several lines: each folded on its own on a terminal, a last line without its line
// feed left without one; to a file, the text as it is.
TEST(ErrorLine, ReportTextIsFoldedLineByLineOnATerminal) {
    const std::string text = "FW.HEX: odflash takes it\n" + LONG_LINE + "\nno line feed";
    const std::string expected =
        "FW.HEX: odflash takes it\n" + fold_for_console(LONG_LINE) + "no line feed";
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios modes{};
    ASSERT_EQ(tcgetattr(slave, &modes), 0);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &modes), 0);
    std::FILE* terminal = fdopen(slave, "w");
    ASSERT_NE(terminal, nullptr);
    write_console_text(terminal, text);
    std::string shown;
    char buffer[1024];
    while (shown.size() < expected.size()) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(shown, expected);
    std::fclose(terminal);
    close(master);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    write_console_text(file, text);
    std::rewind(file);
    std::string written(text.size() + 8, '\0');
    written.resize(std::fread(written.data(), 1, written.size(), file));
    EXPECT_EQ(written, text);
    std::fclose(file);
}

}  // namespace
}  // namespace odflash
