#pragma once
// The line a program leaves on standard error (its state after the run, or why the host was
// refused). A script reading the pipe gets it as one line; on the PC's own 80-column console it
// is folded between words, so the console never breaks a word or a command at column 80.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace odflash {

// Column 80 is left free: a character there makes the console wrap before the line ends.
inline constexpr std::size_t CONSOLE_LINE_COLUMNS = 79;

// The line folded at blanks into rows of at most `columns` characters, each ended by a line
// feed, the rows after the first indented by two blanks; a word longer than a row is cut.
std::string fold_for_console(std::string_view line, std::size_t columns = CONSOLE_LINE_COLUMNS);

// Writes the line to the stream: folded when the stream is a terminal, as it is otherwise.
void write_error_line(std::FILE* stream, std::string_view line);

// Writes text of whole lines the same way: each line folded on a terminal, the text as it is
// to a pipe or a file.
void write_console_text(std::FILE* stream, std::string_view text);

}  // namespace odflash
