#pragma once
// What the run knows, as it goes, of the drive and of its flash: whether the drive is in
// download mode, whether an erase or a program has reached the chip and where the run stood,
// where the drive was found and which part it carries. Every way out turns it into the exit
// report (run/exit_report.hpp): one line after the screen that says what happened, in what
// state the drive and its flash are and what to do next, and the two states as fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/drive_session.hpp"
#include "app/run_outcome_reporter.hpp"
#include "app/write_question.hpp"
#include "atapi/discovery_reporter.hpp"
#include "atapi/task_file.hpp"
#include "flash/chip_identification.hpp"
#include "flash/flash_bus.hpp"
#include "platform/machine.hpp"
#include "run/exit_report.hpp"
#include "run/fatal_error.hpp"

namespace odflash {

// Why an image is refused before anything is erased, beyond the Parts' own failures.
enum class ImageRefusal : std::uint8_t {
    None,
    OtherModel,       // its identity block names a product the drive's model test refuses
    GeneratedSample,  // it carries the mark of odflash-sample-image
};

// Told where the drive was found, as soon as it is: what the drive's own past says, read from
// the run log, in a few words (empty when there is nothing to say).
class DriveHistory {
  public:
    virtual ~DriveHistory() = default;
    virtual std::string drive_found_on(std::uint8_t position) = 0;

  protected:
    DriveHistory() = default;
    DriveHistory(const DriveHistory&) = default;
    DriveHistory& operator=(const DriveHistory&) = default;
};

// The program whose run is recorded: the update, or one that only reads the drive back.
struct RecordedProgram {
    std::string_view name;  // as the operator types it, the first word of its report
    bool takes_name;        // its first argument is an image NAME, not the position
    bool writes_flash;      // the update; the others never erase or program
};

inline constexpr RecordedProgram UPDATE_PROGRAM{"odflash", true, true};

class RunRecord final : public DiscoveryReporter,
                        public RunOutcomeReporter,
                        public DriveStateListener {
  public:
    // Discovery's reports go on to `shown_by` (the screen) after they are recorded.
    // The flash counts as changed once the bus has sent an erase or a program, not before.
    // The exit report is left in `exit_report`, for the program's main.
    RunRecord(Machine& machine, std::optional<ExitReport>& exit_report, TaskFile& task_file,
              const FlashBus& flash_bus, ChipIdentification& chip_identification,
              DiscoveryReporter& shown_by, const RecordedProgram& program = UPDATE_PROGRAM);

    void usage_shown() override { usage_ = true; }
    // Also takes the position the command line named, from the task file.
    void command_line_read(std::string typed_name, std::string image_name) override;
    // Leaves the exit report for the program's main.
    void run_ending(std::optional<ErrorCode> code) override { exit_report_ = report(code); }
    void drive_accepted(const AcceptedDrive& drive) override;
    void position_refused(const RefusedPosition& refused) override;
    void download_mode_entered() override { download_mode_ = true; }
    void download_mode_left() override { download_mode_ = false; }
    void chip_identified() override { chip_identified_ = true; }
    // The whole image was read through before anything was erased; bank_count banks.
    void image_checked(std::uint32_t bank_count);
    void image_refused(ImageRefusal refusal, std::string product = {});
    // Just before a bank's erase, once it is done, and just before each block's first program
    // command.
    void erasing(std::uint32_t bank_base);
    void erased() { step_ = FlashStep::Erased; }
    void writing(std::uint32_t block_address);
    // Once a bank is written, just before the next one is read from the image file again.
    void reading(std::uint32_t bank_base);
    // The read-back after the last bank found this block otherwise than it was written.
    void read_back_differs(std::uint32_t block_address);
    void written() { written_ = true; }
    // For a program that only reads the drive: what went wrong, in words, for the failure it is
    // about to raise, and what to do about it; they replace the update's words for the code.
    void failing_because(std::string cause, std::string next = {});
    // The same program's words for its completed run: what it found or made, and what next.
    void finished_with(std::string result, std::string next);
    // "the drive on SECONDARY MASTER", with how it was chosen where that matters.
    std::string drive_text() const { return "the drive on " + where_found(); }
    // The same with its flash part once identified: "..., flash part SST(SST39SF010)".
    std::string drive_and_part_text() const;
    // The drive was taken on its named position without answering INQUIRY (Forced Download).
    bool taken_without_identification() const {
        return accepted_position_ && choice_ == PositionChoice::Forced;
    }
    // ... and its vendor, model and revision are the initial texts, for it answered no INQUIRY.
    bool identity_unread() const { return accepted_position_ && !identity_read_; }
    // The program's own command for the same drive again: "`odflash-backup OLD 3`".
    std::string run_again() const { return command_for(program_); }
    // The same command line for another program: "`odflash OLD 3`".
    std::string command_for(const RecordedProgram& program) const;
    // The question before the first erase was answered otherwise than Y, or nobody could be
    // asked: nothing was written.
    void not_written(WriteAnswer answer) { not_written_ = answer; }
    void set_drive_history(DriveHistory* history) { history_ = history; }
    // What the drive's history said when it was found; empty for nothing.
    const std::string& history_warning() const { return history_warning_; }
    // The position the run works on: where the drive was found, else the one named.
    std::optional<std::uint8_t> position() const {
        if (accepted_position_) return accepted_position_;
        if (named_position_ != 0) return named_position_;
        return std::nullopt;
    }
    bool part_identified() const { return chip_identified_; }
    FlashOutcome flash_outcome() const { return flash(); }
    bool in_download_mode() const { return download_mode_; }
    // The drive was identified by INQUIRY, so its revision before is known.
    bool drive_identified() const {
        return accepted_position_.has_value() && choice_ != PositionChoice::Forced;
    }

    // The exit report for the way out: `code` for a fatal error, none for the completed update
    // or the usage text.
    ExitReport report(std::optional<ErrorCode> code) const;

  private:
    FlashOutcome flash() const;
    std::string where_found() const;
    std::string part_text() const;
    std::string stopped_at() const;
    std::string untouched_line(ErrorCode code) const;
    std::string answers_text() const;
    // The one position whose device stayed busy through the reset, as a drive whose firmware
    // no longer starts does: its number; "P" when there is none or more than one.
    std::string busy_position() const;
    std::string before_touching() const;
    ExitReport read_only_report(std::optional<ErrorCode> code) const;
    std::string not_written_line(WriteAnswer answer) const;
    std::string read_back_line() const;

    Machine& machine_;
    std::optional<ExitReport>& exit_report_;
    TaskFile& task_file_;
    const FlashBus& flash_bus_;
    ChipIdentification& chip_identification_;
    DiscoveryReporter& shown_by_;
    const RecordedProgram& program_;

    // What each position probed and refused answered, by position, in the order first probed.
    struct PositionHeard {
        std::uint8_t number;
        std::string words;
        bool busy;  // it stayed busy through the reset
    };
    std::vector<PositionHeard> heard_;
    std::string cause_;
    std::string next_;
    bool usage_ = false;
    std::string typed_name_;
    std::string image_name_;
    std::uint8_t named_position_ = 0;
    std::optional<std::uint8_t> accepted_position_;
    PositionChoice choice_ = PositionChoice::Scanned;
    bool identity_read_ = true;
    bool download_mode_ = false;
    bool chip_identified_ = false;
    std::optional<std::uint32_t> bank_count_;
    ImageRefusal refusal_ = ImageRefusal::None;
    std::string refused_product_;
    enum class FlashStep : std::uint8_t {
        None,
        Erasing,
        Erased,
        Writing,
        Reading,
        ReadBackDiffers
    };
    FlashStep step_ = FlashStep::None;  // where the run stood: erasing, erased, writing, reading
    // Bank base while erasing or reading, block address while writing.
    std::uint32_t address_ = 0;
    bool written_ = false;
    std::optional<WriteAnswer> not_written_;
    DriveHistory* history_ = nullptr;
    std::string history_warning_;
};

}  // namespace odflash
