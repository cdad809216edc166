#include "platform/linux/error_line.hpp"

#include <unistd.h>

namespace odflash {

namespace {

constexpr std::string_view CONTINUATION_INDENT = "  ";

}  // namespace

std::string fold_for_console(std::string_view line, std::size_t columns) {
    std::string folded;
    std::string row;
    const auto end_row = [&] {
        folded += row;
        folded += '\n';
        row.assign(CONTINUATION_INDENT);
    };
    const bool room_for_indent = columns > CONTINUATION_INDENT.size() + 1;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t blank = line.find(' ', at);
        std::string_view word =
            line.substr(at, blank == std::string_view::npos ? line.size() - at : blank - at);
        at += word.size() + 1;
        const bool row_has_words = row.size() > (folded.empty() ? 0 : CONTINUATION_INDENT.size());
        if (row_has_words && row.size() + 1 + word.size() > columns) end_row();
        if (row.size() > (folded.empty() ? 0 : CONTINUATION_INDENT.size())) row += ' ';
        while (row.size() + word.size() > columns && room_for_indent) {
            const std::size_t fits = columns - row.size();
            row += word.substr(0, fits);
            word.remove_prefix(fits);
            end_row();
        }
        row += word;
    }
    if (folded.empty() || row.size() > CONTINUATION_INDENT.size()) end_row();
    return folded;
}

void write_error_line(std::FILE* stream, std::string_view line) {
    if (isatty(fileno(stream)) == 1) {
        const std::string folded = fold_for_console(line);
        std::fwrite(folded.data(), 1, folded.size(), stream);
    } else {
        std::fwrite(line.data(), 1, line.size(), stream);
        std::fputc('\n', stream);
    }
    std::fflush(stream);
}

void write_console_text(std::FILE* stream, std::string_view text) {
    if (isatty(fileno(stream)) != 1) {
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
        return;
    }
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        const std::string folded = fold_for_console(line);
        // A last line without its line feed keeps it off, as the text had it.
        std::fwrite(folded.data(), 1, folded.size() - (end == std::string_view::npos ? 1 : 0),
                    stream);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    std::fflush(stream);
}

}  // namespace odflash
