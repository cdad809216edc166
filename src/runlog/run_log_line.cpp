#include "runlog/run_log_line.hpp"

#include <cstdio>
#include <map>

namespace odflash {

namespace {

void append_text(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

template <typename T, typename Write>
void append_optional(std::string& out, const std::optional<T>& value, Write&& write) {
    if (value) {
        write(*value);
    } else {
        out += "null";
    }
}

void append_key(std::string& out, std::string_view key) {
    if (out.size() > 1) out += ',';
    append_text(out, key);
    out += ':';
}

// A reader of the log's own lines: one object whose values are texts, numbers, true, false,
// null, or objects and arrays of them, which are passed over.
class LineReader {
  public:
    explicit LineReader(std::string_view text) : text_(text) {}

    // The object's top-level texts and numbers by key, or none when the line is no object.
    std::optional<std::map<std::string, std::string>> read_object() {
        std::map<std::string, std::string> values;
        skip_blanks();
        if (!take('{')) return std::nullopt;
        skip_blanks();
        if (take('}')) return finished(values);
        for (;;) {
            skip_blanks();
            std::string key;
            if (!read_text(key)) return std::nullopt;
            skip_blanks();
            if (!take(':')) return std::nullopt;
            skip_blanks();
            std::string value;
            if (peek() == '"') {
                if (!read_text(value)) return std::nullopt;
                values[key] = value;
            } else if (!skip_value(value)) {
                return std::nullopt;
            } else if (!value.empty()) {
                values[key] = value;
            }
            skip_blanks();
            if (take('}')) return finished(values);
            if (!take(',')) return std::nullopt;
        }
    }

  private:
    std::optional<std::map<std::string, std::string>> finished(
        std::map<std::string, std::string>& values) {
        skip_blanks();
        if (at_ < text_.size()) return std::nullopt;
        return values;
    }
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool take(char c) {
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    void skip_blanks() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n') ++at_;
    }
    bool read_text(std::string& out) {
        if (!take('"')) return false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char escaped = text_[at_++];
            switch (escaped) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    if (at_ + 4 > text_.size()) return false;
                    unsigned code = 0;
                    for (int i = 0; i < 4; ++i) {
                        const char digit = text_[at_++];
                        code <<= 4;
                        if (digit >= '0' && digit <= '9')
                            code |= static_cast<unsigned>(digit - '0');
                        else if (digit >= 'a' && digit <= 'f')
                            code |= static_cast<unsigned>(digit - 'a' + 10);
                        else if (digit >= 'A' && digit <= 'F')
                            code |= static_cast<unsigned>(digit - 'A' + 10);
                        else
                            return false;
                    }
                    // The log writes bytes as codes below 100h; others are kept as '?'.
                    out += code < 0x100 ? static_cast<char>(code) : '?';
                    break;
                }
                default:
                    out += escaped;
                    break;
            }
        }
        return false;
    }
    // A number, true, false or null (its text in `atom`, empty for null), or a whole object or
    // array passed over.
    bool skip_value(std::string& atom) {
        const char first = peek();
        if (first == '{' || first == '[') {
            int depth = 0;
            while (at_ < text_.size()) {
                const char c = peek();
                if (c == '"') {
                    std::string ignored;
                    if (!read_text(ignored)) return false;
                    continue;
                }
                ++at_;
                if (c == '{' || c == '[') ++depth;
                if (c == '}' || c == ']') {
                    if (--depth == 0) return true;
                }
            }
            return false;
        }
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ' ')
            ++at_;
        atom = std::string(text_.substr(start, at_ - start));
        if (atom == "null") atom.clear();
        return at_ > start;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned month_index = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * month_index + 2) / 5 + 1;
    month = month_index < 10 ? month_index + 3 : month_index - 9;
    year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::string utc_time_text(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(days, year, month, day);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ",
                  static_cast<long long>(year), month, day, static_cast<unsigned>(rest / 3600),
                  static_cast<unsigned>(rest / 60 % 60), static_cast<unsigned>(rest % 60));
    return text;
}

std::string format_run_log_line(const RunLogLine& line) {
    std::string out = "{";
    append_key(out, "time");
    append_optional(out, line.time_seconds,
                    [&](std::int64_t seconds) { append_text(out, utc_time_text(seconds)); });
    append_key(out, "program");
    append_text(out, line.program);
    append_key(out, "arguments");
    out += '[';
    for (std::size_t i = 0; i < line.arguments.size(); ++i) {
        if (i > 0) out += ',';
        append_text(out, line.arguments[i]);
    }
    out += ']';
    append_key(out, "event");
    append_text(out, line.event);
    append_key(out, "position");
    append_optional(out, line.position,
                    [&](std::uint8_t position) { out += std::to_string(position); });
    append_key(out, "drive");
    append_optional(out, line.drive, [&](const LoggedDrive& drive) {
        out += "{\"vendor\":";
        append_text(out, drive.vendor);
        out += ",\"product\":";
        append_text(out, drive.product);
        out += ",\"revision\":";
        append_text(out, drive.revision);
        out += '}';
    });
    append_key(out, "part");
    append_optional(out, line.part, [&](const std::string& part) { append_text(out, part); });
    append_key(out, "image");
    append_optional(out, line.image, [&](const std::string& image) { append_text(out, image); });
    append_key(out, "image_checksum");
    append_optional(out, line.image_checksum, [&](std::uint16_t checksum) {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(checksum));
        append_text(out, text);
    });
    append_key(out, "revision_after");
    append_optional(out, line.revision_after,
                    [&](const std::string& revision) { append_text(out, revision); });
    append_key(out, "exit_status");
    append_optional(out, line.exit_status, [&](int status) { out += std::to_string(status); });
    append_key(out, "flash");
    append_text(out, line.flash);
    append_key(out, "download_mode");
    out += line.download_mode ? "true" : "false";
    out += '}';
    return out;
}

std::optional<LoggedRun> read_run_log_line(std::string_view text) {
    const auto values = LineReader(text).read_object();
    if (!values) return std::nullopt;
    const auto value_of = [&](const char* key) -> const std::string* {
        const auto found = values->find(key);
        return found == values->end() ? nullptr : &found->second;
    };
    const std::string* program = value_of("program");
    const std::string* event = value_of("event");
    const std::string* position = value_of("position");
    const std::string* flash = value_of("flash");
    if (program == nullptr || event == nullptr || position == nullptr || flash == nullptr) {
        return std::nullopt;
    }
    if (position->size() != 1 || (*position)[0] < '1' || (*position)[0] > '4') return std::nullopt;
    return LoggedRun{*program, *event, static_cast<std::uint8_t>((*position)[0] - '0'), *flash};
}

std::string run_log_name_beside(std::string_view file_name) {
    const std::size_t folder_end = file_name.find_last_of("/\\");
    if (folder_end == std::string_view::npos) return std::string(RUN_LOG_NAME);
    return std::string(file_name.substr(0, folder_end + 1)) + std::string(RUN_LOG_NAME);
}

}  // namespace odflash
