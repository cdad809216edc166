#include "screen_picture/console_cells.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/present/cp437.hpp"

namespace odflash {

namespace {

constexpr char ESCAPE = '\x1B';
constexpr std::uint8_t UNKNOWN_GLYPH = '?';

// ECMA-48 numbers colours red = 1, green = 2, blue = 4; VGA blue = 1, green = 2, red = 4.
constexpr std::array<std::uint8_t, 8> VGA_COLOUR_OF_SGR{0, 4, 2, 6, 1, 5, 3, 7};

std::vector<int> numbers(std::string_view parameters) {
    std::vector<int> values;
    while (true) {
        const auto end = parameters.find(';');
        const std::string_view piece = parameters.substr(0, end);
        int value = 0;
        std::from_chars(piece.data(), piece.data() + piece.size(), value);  // empty: 0
        values.push_back(value);
        if (end == std::string_view::npos) return values;
        parameters.remove_prefix(end + 1);
    }
}

// The code page 437 glyph the console's font shows for a code point; the printable ASCII range
// first, since the font's pictures at 00h-1Fh also stand for code points a program never means.
std::uint8_t glyph_of(char32_t code_point) {
    if (code_point >= 0x20 && code_point < 0x7F) return static_cast<std::uint8_t>(code_point);
    for (int glyph = 0x80; glyph <= 0xFF; ++glyph) {
        if (cp437_code_point(static_cast<std::uint8_t>(glyph)) == code_point) {
            return static_cast<std::uint8_t>(glyph);
        }
    }
    return UNKNOWN_GLYPH;
}

// One UTF-8 character from the front of the text, or none when it is cut or malformed.
std::size_t decode_utf8(std::string_view text, char32_t& code_point) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80    ? 1
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC0 ? 2
                                              : 0;
    if (length == 0 || length > text.size()) return 0;
    code_point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t at = 1; at < length; ++at) {
        const auto next = static_cast<unsigned char>(text[at]);
        if ((next & 0xC0) != 0x80) return 0;
        code_point = (code_point << 6) | (next & 0x3F);
    }
    return length;
}

}  // namespace

ConsoleCells::ConsoleCells() {
    clear_cells(0, SCREEN_COLUMNS * SCREEN_ROWS);
}

std::uint8_t ConsoleCells::attribute() const {
    return static_cast<std::uint8_t>(background_ << 4 | (foreground_ | (bright_ ? 8 : 0)));
}

void ConsoleCells::clear_cells(int first, int end) {
    for (int cell = first; cell < end; ++cell) {
        dump_[static_cast<std::size_t>(cell) * 2] = ' ';
        dump_[static_cast<std::size_t>(cell) * 2 + 1] = attribute();
    }
}

void ConsoleCells::line_feed() {
    wrap_pending_ = false;
    if (row_ < SCREEN_ROWS - 1) {
        ++row_;
        return;
    }
    std::copy(dump_.begin() + SCREEN_COLUMNS * 2, dump_.end(), dump_.begin());
    clear_cells(SCREEN_COLUMNS * (SCREEN_ROWS - 1), SCREEN_COLUMNS * SCREEN_ROWS);
}

void ConsoleCells::put_glyph(std::uint8_t glyph) {
    if (wrap_pending_) {
        column_ = 0;
        line_feed();
    }
    const auto cell = static_cast<std::size_t>(row_ * SCREEN_COLUMNS + column_) * 2;
    dump_[cell] = glyph;
    dump_[cell + 1] = attribute();
    if (column_ < SCREEN_COLUMNS - 1) {
        ++column_;
    } else {
        wrap_pending_ = true;
    }
}

void ConsoleCells::select_graphic_rendition(std::string_view parameters) {
    for (const int value : numbers(parameters)) {
        if (value == 0) {
            foreground_ = 7;
            background_ = 0;
            bright_ = false;
        } else if (value == 1) {
            bright_ = true;
        } else if (value == 22) {
            bright_ = false;
        } else if (value >= 30 && value <= 37) {
            foreground_ = VGA_COLOUR_OF_SGR[static_cast<std::size_t>(value - 30)];
        } else if (value == 39) {
            foreground_ = 7;
        } else if (value >= 40 && value <= 47) {
            background_ = VGA_COLOUR_OF_SGR[static_cast<std::size_t>(value - 40)];
        } else if (value == 49) {
            background_ = 0;
        }
    }
}

void ConsoleCells::control_sequence(char final_byte, std::string_view parameters) {
    const std::vector<int> values = numbers(parameters);
    const int here = row_ * SCREEN_COLUMNS + column_;
    switch (final_byte) {
        case 'm':
            select_graphic_rendition(parameters);
            break;
        case 'H':
        case 'f':  // row;column, 1-based, each 1 when left out
            row_ = std::clamp(values[0], 1, SCREEN_ROWS) - 1;
            column_ = values.size() > 1 ? std::clamp(values[1], 1, SCREEN_COLUMNS) - 1 : 0;
            wrap_pending_ = false;
            break;
        case 'J':  // 0 to the end, 1 from the start, 2 the whole screen
            if (values[0] == 0) clear_cells(here, SCREEN_COLUMNS * SCREEN_ROWS);
            if (values[0] == 1) clear_cells(0, here + 1);
            if (values[0] == 2) clear_cells(0, SCREEN_COLUMNS * SCREEN_ROWS);
            break;
        case 'K':  // the rest of the line
            clear_cells(here, (row_ + 1) * SCREEN_COLUMNS);
            break;
        default:  // modes, the cursor's shape: nothing the picture shows
            break;
    }
}

void ConsoleCells::write(std::string_view output) {
    while (!output.empty()) {
        if (output[0] == ESCAPE && output.size() > 1 && output[1] == '[') {
            std::size_t end = 2;
            while (end < output.size() && (output[end] < 0x40 || output[end] > 0x7E)) ++end;
            if (end == output.size()) return;
            control_sequence(output[end], output.substr(2, end - 2));
            output.remove_prefix(end + 1);
            continue;
        }
        if (output[0] == '\n') {
            column_ = 0;  // the terminal turns a line feed into CR LF
            line_feed();
        } else if (output[0] == '\r') {
            column_ = 0;
            wrap_pending_ = false;
        } else if (static_cast<unsigned char>(output[0]) >= 0x20) {
            char32_t code_point = 0;
            const std::size_t length = decode_utf8(output, code_point);
            if (length == 0) {
                put_glyph(UNKNOWN_GLYPH);
                output.remove_prefix(1);
                continue;
            }
            put_glyph(glyph_of(code_point));
            output.remove_prefix(length);
            continue;
        }
        output.remove_prefix(1);  // other control characters show nothing
    }
}

}  // namespace odflash
