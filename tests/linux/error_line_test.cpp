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

using Writer = void (*)(std::FILE*, std::string_view);

// What the writer puts on a pseudo-terminal, read back until `length` bytes came; the rows as
// written, with no carriage return added by the line discipline.
std::string shown_on_a_terminal(Writer write, const std::string& text, std::size_t length) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "no pseudo-terminal";
    termios modes{};
    tcgetattr(slave, &modes);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &modes);
    std::FILE* terminal = fdopen(slave, "w");
    write(terminal, text);
    std::string shown;
    char buffer[1024];
    while (shown.size() < length) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    std::fclose(terminal);
    close(master);
    return shown;
}

// What the writer puts in a file: what a pipe carries too.
std::string written_to_a_file(Writer write, const std::string& text) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return "no temporary file";
    write(file, text);
    std::rewind(file);
    std::string written(text.size() + 8, '\0');
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    return written;
}

// A terminal gets the folded rows; a pipe or a file gets the one line a script reads.
TEST(ErrorLine, FoldedOnATerminalOneLineOtherwise) {
    const std::string expected = fold_for_console(LONG_LINE);
    EXPECT_EQ(shown_on_a_terminal(write_error_line, LONG_LINE, expected.size()), expected);
    EXPECT_EQ(written_to_a_file(write_error_line, LONG_LINE), LONG_LINE + "\n");
}

// A report of several lines: each folded on its own on a terminal, a last line without its line
// feed left without one; to a file, the text as it is.
TEST(ErrorLine, ReportTextIsFoldedLineByLineOnATerminal) {
    const std::string text = "FW.HEX: odflash takes it\n" + LONG_LINE + "\nno line feed";
    const std::string expected =
        "FW.HEX: odflash takes it\n" + fold_for_console(LONG_LINE) + "no line feed";
    EXPECT_EQ(shown_on_a_terminal(write_console_text, text, expected.size()), expected);
    EXPECT_EQ(written_to_a_file(write_console_text, text), text);
}

}  // namespace
}  // namespace odflash
