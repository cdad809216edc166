#pragma once
// The one question before the step that cannot be undone. With the drive in download mode, its
// flash part identified and the whole image read through, the screen shows what is about to be
// written over what (the part, the revision now and after, the image with its banks and
// checksum, and what the image leaves out, which goes in as 00h) and asks for one key: Y writes,
// any other key leaves the drive as it is. Keys typed before the question are dropped first.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/hex_reader.hpp"
#include "platform/machine.hpp"
#include "screen/main_screen.hpp"
#include "screen/screen.hpp"

namespace odflash {

// How the question was answered, or why it could not be asked.
enum class WriteAnswer : std::uint8_t {
    Write,       // Y
    Declined,    // any other key, Esc among them
    NoKey,       // the keyboard's input ended before a key came
    NoTerminal,  // nobody to ask: the keyboard is no terminal and --yes was not given
};

// The exit statuses of a run that wrote nothing because of the answer, documented beside the
// usage, refusal and error statuses.
inline constexpr int NOT_WRITTEN_EXIT_STATUS = 20;  // declined, or no key came
inline constexpr int NO_TERMINAL_EXIT_STATUS = 21;  // no terminal to ask on and no --yes

int exit_status_of(WriteAnswer answer);

// What the question shows, as the run found it.
struct WriteFacts {
    std::string image_name;
    std::uint32_t bank_count = 0;
    std::uint16_t checksum = 0;
    std::span<const BankFacts> banks;
    std::optional<std::string_view> part_name;   // none: no part of the table answered
    std::optional<std::string> before_revision;  // none: the drive was taken unidentified
    std::optional<std::string> after_revision;   // none: the image holds no identity block
};

// Where revision `after` stands against `before`.
enum class RevisionOrder : std::int8_t { Older = -1, Same = 0, Newer = 1 };

// Whether revision `after` is older than `before`, or the same: digits compared as numbers,
// other characters one by one, blanks at the ends ignored.
RevisionOrder compare_revisions(std::string_view before, std::string_view after);

// One line of the question's rows, from QUESTION_COLUMN; `loud` lines stand in the title style.
struct QuestionLine {
    std::uint8_t row;
    std::string text;
    bool loud = false;
};

inline constexpr std::uint8_t QUESTION_COLUMN = 2;
inline constexpr std::uint8_t QUESTION_FIRST_ROW = 17;
inline constexpr std::uint8_t QUESTION_LAST_ROW = 20;
inline constexpr std::size_t QUESTION_WIDTH = 78;  // columns 2 to 79

// The four rows of facts.
std::vector<QuestionLine> question_lines(const WriteFacts& facts);

namespace write_question_text {
// clang-format off
inline constexpr auto ASK = quoted("Write it into the drive? Y writes; any other key leaves it as it is");
inline constexpr auto DECLINED = quoted("Not written, nothing erased; the leave command went to the drive");
inline constexpr auto NO_TERMINAL = quoted("Not written: no terminal to ask on and no --yes; nothing was erased");
inline constexpr auto WAITING = quoted("....Waiting for Y.....");
inline constexpr auto NOTHING_WRITTEN = quoted("...Nothing written....");
// clang-format on
static_assert(ASK.size() <= 67 && DECLINED.size() <= 67 && NO_TERMINAL.size() <= 67);
static_assert(WAITING.size() == 22 && NOTHING_WRITTEN.size() == 22);
}  // namespace write_question_text

class WriteQuestion {
  public:
    WriteQuestion(Machine& machine, Screen& screen);

    // Shows the facts and, when someone can answer, asks. On Write the rows it used are given
    // back as they were, so the update goes on over the screen it had; otherwise the facts stay
    // and the message box and the banner say that nothing was written.
    WriteAnswer ask(const WriteFacts& facts);

  private:
    void show(const std::vector<QuestionLine>& lines);
    void put_message(std::string_view text);
    void save_rows();
    void restore_rows();

    Machine& machine_;
    Screen& screen_;
    std::vector<ScreenCell> saved_;
};

}  // namespace odflash
