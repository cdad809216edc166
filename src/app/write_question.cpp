#include "app/write_question.hpp"

#include <cstdio>

#include "platform/ascii_text.hpp"
#include "platform/text_screen.hpp"
#include "run/flash_banks.hpp"
#include "screen/screen_places.hpp"

namespace odflash {

namespace {

constexpr std::size_t MESSAGE_WIDTH = main_screen_text::POWER_WARNING.size();
constexpr std::uint8_t SAVED_FIRST_ROW = QUESTION_FIRST_ROW;
constexpr std::uint8_t SAVED_LAST_ROW = ERROR_LINE_PLACE.row;

std::string hex_text(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
    return text;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A line longer than the rows' width ends in "..." within it.
std::string fitted(std::string text) {
    if (text.size() > QUESTION_WIDTH) {
        text.resize(QUESTION_WIDTH - 3);
        text += "...";
    }
    return text;
}

QuestionLine part_line(const WriteFacts& facts) {
    if (!facts.part_name) {
        return {QUESTION_FIRST_ROW,
                "Part     : UNKNOWN, written by the generic method never tried on such a part",
                true};
    }
    return {QUESTION_FIRST_ROW, "Part     : " + std::string(*facts.part_name)};
}

QuestionLine image_line(const WriteFacts& facts) {
    return {QUESTION_FIRST_ROW + 1,
            fitted("Image    : " + facts.image_name + ", " + std::to_string(facts.bank_count) +
                   (facts.bank_count == 1 ? " bank" : " banks") + ", checksum " +
                   hex_text(facts.checksum, 4))};
}

QuestionLine revision_line(const WriteFacts& facts) {
    const std::string before =
        facts.before_revision ? std::string(trimmed(*facts.before_revision)) : std::string();
    const std::string after =
        facts.after_revision ? std::string(trimmed(*facts.after_revision)) : std::string();
    std::string text = "Revision : ";
    text += facts.before_revision ? (before.empty() ? std::string("none") : before) + " now"
                                  : std::string("not read now (the drive taken unidentified)");
    text += facts.after_revision && !after.empty() ? ", " + after + " after"
                                                   : std::string(", the image names no revision");
    bool loud = false;
    if (facts.before_revision && facts.after_revision && !before.empty() && !after.empty()) {
        const RevisionOrder order = compare_revisions(before, after);
        if (order == RevisionOrder::Same) {
            text += ": the same revision again";
            loud = true;
        } else if (order == RevisionOrder::Older) {
            text += ": an older revision";
            loud = true;
        }
    }
    return {QUESTION_FIRST_ROW + 2, fitted(text), loud};
}

QuestionLine left_out_line(const WriteFacts& facts) {
    // The banks with no data at all first, so that no cut at the row's end can hide them.
    std::string empty;
    std::string gaps;
    for (std::size_t index = 0; index < facts.banks.size(); ++index) {
        const BankFacts& bank = facts.banks[index];
        if (bank.gap_count == 0) continue;
        if (bank.bytes_written == 0) {
            empty += "BANK " + std::to_string(index) + " HOLDS NO DATA; ";
            continue;
        }
        const std::uint32_t missing = BANK_BYTES - bank.bytes_written;
        gaps += "bank " + std::to_string(index) + ": " + std::to_string(missing) +
                (missing == 1 ? " byte" : " bytes") +
                (bank.gap_count == 1 ? std::string()
                                     : " in " + std::to_string(bank.gap_count) + " ranges") +
                " from " + hex_text(bank.first_gap_offset, 4) + "h; ";
    }
    std::string parts = empty + gaps;
    if (parts.empty()) {
        return {QUESTION_LAST_ROW, "Left out : nothing; a record writes every byte of the image"};
    }
    parts.resize(parts.size() - 2);
    return {QUESTION_LAST_ROW, fitted("Left out, written as 00h: " + parts), !empty.empty()};
}

}  // namespace

int exit_status_of(WriteAnswer answer) {
    switch (answer) {
        case WriteAnswer::Write:
            return 0;
        case WriteAnswer::Declined:
        case WriteAnswer::NoKey:
            return NOT_WRITTEN_EXIT_STATUS;
        case WriteAnswer::NoTerminal:
            return NO_TERMINAL_EXIT_STATUS;
    }
    return NOT_WRITTEN_EXIT_STATUS;
}

RevisionOrder compare_revisions(std::string_view before, std::string_view after) {
    before = trimmed(before);
    after = trimmed(after);
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < before.size() && j < after.size()) {
        if (is_digit(before[i]) && is_digit(after[j])) {
            unsigned long a = 0;
            unsigned long b = 0;
            for (; i < before.size() && is_digit(before[i]); ++i) a = a * 10 + (before[i] - '0');
            for (; j < after.size() && is_digit(after[j]); ++j) b = b * 10 + (after[j] - '0');
            if (a != b) return b < a ? RevisionOrder::Older : RevisionOrder::Newer;
            continue;
        }
        const char a = fold_to_upper(before[i++]);
        const char b = fold_to_upper(after[j++]);
        if (a != b) return b < a ? RevisionOrder::Older : RevisionOrder::Newer;
    }
    if (i < before.size()) return RevisionOrder::Older;
    if (j < after.size()) return RevisionOrder::Newer;
    return RevisionOrder::Same;
}

std::vector<QuestionLine> question_lines(const WriteFacts& facts) {
    return {part_line(facts), image_line(facts), revision_line(facts), left_out_line(facts)};
}

WriteQuestion::WriteQuestion(Machine& machine, Screen& screen)
    : machine_(machine), screen_(screen) {}

WriteAnswer WriteQuestion::ask(const WriteFacts& facts) {
    save_rows();
    show(question_lines(facts));
    if (!machine_.keyboard_is_terminal()) {
        put_message(write_question_text::NO_TERMINAL.view());
        screen_.put_info_text(BANNER_COLUMN, BANNER_JOB_ROW,
                              write_question_text::NOTHING_WRITTEN.view());
        return WriteAnswer::NoTerminal;
    }
    put_message(write_question_text::ASK.view());
    screen_.put_info_text(BANNER_COLUMN, BANNER_JOB_ROW, write_question_text::WAITING.view());
    // A key typed while the drive was being found must not answer a question it never saw.
    machine_.drop_typed_keys();
    const int key = machine_.wait_for_key();
    if (key == 'Y' || key == 'y') {
        restore_rows();
        screen_.show_wait_banner();
        return WriteAnswer::Write;
    }
    put_message(write_question_text::DECLINED.view());
    screen_.put_info_text(BANNER_COLUMN, BANNER_JOB_ROW,
                          write_question_text::NOTHING_WRITTEN.view());
    return key < 0 ? WriteAnswer::NoKey : WriteAnswer::Declined;
}

void WriteQuestion::show(const std::vector<QuestionLine>& lines) {
    const std::string blank(QUESTION_WIDTH, ' ');
    for (std::uint8_t row = QUESTION_FIRST_ROW; row <= QUESTION_LAST_ROW; ++row) {
        screen_.put_info_text(QUESTION_COLUMN, row, blank);
    }
    for (const QuestionLine& line : lines) {
        if (line.loud) {
            screen_.put_title_text(QUESTION_COLUMN, line.row, line.text);
        } else {
            screen_.put_info_text(QUESTION_COLUMN, line.row, line.text);
        }
    }
}

void WriteQuestion::put_message(std::string_view text) {
    std::string line(text);
    line.resize(MESSAGE_WIDTH, ' ');
    screen_.put_message_text(ERROR_LINE_PLACE.column, ERROR_LINE_PLACE.row, line);
}

void WriteQuestion::save_rows() {
    saved_.clear();
    const TextScreen& text_screen = machine_.screen();
    for (int row = SAVED_FIRST_ROW; row <= SAVED_LAST_ROW; ++row) {
        for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
            saved_.push_back(text_screen.cell(column, row));
        }
    }
}

// Cell by cell in the colours each had, so that the screen is the one an update without the
// question shows.
void WriteQuestion::restore_rows() {
    std::size_t index = 0;
    for (int row = SAVED_FIRST_ROW; row <= SAVED_LAST_ROW; ++row) {
        machine_.console_goto(1, static_cast<std::uint8_t>(row));
        for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
            const ScreenCell& cell = saved_[index++];
            machine_.console_set_bg(static_cast<std::uint8_t>(cell.attribute >> 4));
            machine_.console_set_fg(static_cast<std::uint8_t>(cell.attribute & 0x0F));
            machine_.console_put_char(cell.glyph);
        }
    }
    machine_.console_set_bg(0);
    machine_.console_set_fg(15);
}

}  // namespace odflash
