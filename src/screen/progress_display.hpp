#pragma once
// The job's progress below the information box, as every program on the drive shows it: row 19
// names the job and counts the percentage of the current bank, the banner grows with it, a
// finished bank is reported before the next, and at the end the checksum heading and line stand
// in rows 18 and 19.

#include <cstdint>
#include <string_view>

#include "platform/machine.hpp"
#include "screen/fixed_text.hpp"
#include "screen/screen.hpp"

namespace odflash {

// Row 19 as a bank starts: a carriage return and blanks up to the job's word, " : " and "00%",
// so that the percentage always stands in columns 47 to 49 (the word ends in column 43).
inline constexpr auto UPDATING_LINE = quoted("\r") + repeated<35>(' ') + quoted("Updating : 00%");
inline constexpr auto READING_LINE = quoted("\r") + repeated<36>(' ') + quoted("Reading : 00%");
inline constexpr auto VERIFYING_LINE = quoted("\r") + repeated<37>(' ') + quoted("Verify : 00%");
static_assert(UPDATING_LINE.size() == 50 && READING_LINE.size() == 50 &&
              VERIFYING_LINE.size() == 50);

inline constexpr std::string_view CHECKSUM_HEADING = ">>> FIRMWARE CHECK SUM CODE <<<";
inline constexpr std::string_view CHECKSUM_FORMAT = "[ %04X ]   Finished!";

class ProgressDisplay {
  public:
    ProgressDisplay(Machine& machine, Screen& screen);

    // Blanks rows 18 and 19 of the progress area.
    void blank_progress_area();
    // Row 19 for a new bank: the job's line, one of the *_LINE texts above.
    void start_bank(std::string_view job_line);
    // The percentage of the bank done so far, and the banner line it has reached.
    void show_percentage(std::uint16_t percentage);
    // "BankN OK!" over the job's word, then the rest of the row cleared for the next bank.
    void bank_done(std::uint32_t bank_number);
    // The checksum heading on row 18 and "[ XXXX ]   Finished!" on row 19.
    void show_checksum(std::uint16_t checksum);

  private:
    Machine& machine_;
    Screen& screen_;
};

}  // namespace odflash
