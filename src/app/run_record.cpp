#include "app/run_record.hpp"

#include <cstdio>
#include <string_view>
#include <utility>

#include "app/fatal_error_report.hpp"
#include "atapi/drive_position.hpp"
#include "platform/flash_banks.hpp"

namespace odflash {

namespace {

std::string hex_address(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%05Xh", static_cast<unsigned>(address));
    return text;
}

// What stopped a run that had started on the flash.
const char* failure_text(ErrorCode code) {
    switch (code) {
        case ErrorCode::EraseFlash:
            return "an erase did not complete";
        case ErrorCode::WriteFlash:
            return "a block did not program in six attempts";
        case ErrorCode::VerifyFlash:
            return "a block did not read back as written in six attempts";
        case ErrorCode::AllocateMemory:
            return "memory ran out for a bank of the image";
        default:
            return "a record of the image could not be read";
    }
}

std::string label_of(std::uint8_t number) {
    const DrivePositionEntry* entry = find_drive_position(number);
    return entry != nullptr ? std::string(entry->label) : std::string("position ?");
}

}  // namespace

RunRecord::RunRecord(Machine& machine, TaskFile& task_file, const FlashBus& flash_bus,
                     ChipIdentification& chip_identification, DiscoveryReporter& shown_by)
    : machine_(machine),
      task_file_(task_file),
      flash_bus_(flash_bus),
      chip_identification_(chip_identification),
      shown_by_(shown_by) {}

void RunRecord::command_line_read(std::string typed_name, std::string image_name) {
    typed_name_ = std::move(typed_name);
    image_name_ = std::move(image_name);
    named_position_ = task_file_.position_forced ? task_file_.drive_position : 0;
}

void RunRecord::drive_accepted(const AcceptedDrive& drive) {
    accepted_position_ = drive.position.number;
    choice_ = drive.choice;
    shown_by_.drive_accepted(drive);
}

void RunRecord::image_checked(std::uint32_t bank_count) {
    bank_count_ = bank_count;
}

void RunRecord::image_refused(ImageRefusal refusal, std::string product) {
    refusal_ = refusal;
    refused_product_ = std::move(product);
}

void RunRecord::erasing(std::uint32_t bank_base) {
    step_ = FlashStep::Erasing;
    address_ = bank_base;
}

void RunRecord::writing(std::uint32_t block_address) {
    step_ = FlashStep::Writing;
    address_ = block_address;
}

void RunRecord::read_back_differs(std::uint32_t block_address) {
    step_ = FlashStep::ReadBackDiffers;
    address_ = block_address;
}

FlashOutcome RunRecord::flash() const {
    if (written_) return FlashOutcome::Written;
    return flash_bus_.changes_sent() ? FlashOutcome::PartlyWritten : FlashOutcome::Untouched;
}

std::string RunRecord::where_found() const {
    if (!accepted_position_) {
        return named_position_ != 0 ? label_of(named_position_) : std::string("no position");
    }
    const std::string label = label_of(*accepted_position_);
    switch (choice_) {
        case PositionChoice::Named:
            return label;
        case PositionChoice::Forced:
            return label + " (taken as named, without identification: Forced Download)";
        case PositionChoice::Scanned:
            break;
    }
    if (named_position_ != 0 && named_position_ != *accepted_position_) {
        return label + " (found by the scan, not on the position named, " +
               label_of(named_position_) + ")";
    }
    return label;
}

std::string RunRecord::part_text() const {
    if (!chip_identified_) return {};
    if (chip_identification_.chip_index == UNKNOWN_CHIP_INDEX) {
        return "; its flash part is none the tool knows, taken as \"" +
               std::string(chip_identification_.chip().chip_name) + "\" (page write, no erase)";
    }
    return "; flash part " + std::string(chip_identification_.chip().chip_name);
}

std::string RunRecord::stopped_at() const {
    if (step_ == FlashStep::Erasing || step_ == FlashStep::Erased) {
        return std::string(step_ == FlashStep::Erasing ? "stopped erasing" : "after erasing") +
               " bank " + std::to_string(address_ / BANK_BYTES) + ", " + hex_address(address_) +
               " to " + hex_address(address_ + BANK_BYTES - 1);
    }
    return "stopped at bank " + std::to_string(address_ / BANK_BYTES) + ", block " +
           std::to_string(address_ % BANK_BYTES / BLOCK_BYTES) + ", address " +
           hex_address(address_);
}

std::string RunRecord::run_again() const {
    std::string command = "odflash " + typed_name_;
    const std::uint8_t position = accepted_position_ ? *accepted_position_ : named_position_;
    if (position != 0) command += " " + std::to_string(position);
    return "`" + command + "`";
}

// What went wrong, for the failures met with the flash untouched.
std::string RunRecord::untouched_line(ErrorCode code) const {
    switch (code) {
        case ErrorCode::IdePortReboot:
            return "the drive on " + where_found() +
                   " stayed in download mode after the leave command; the flash is untouched; "
                   "power the PC off and on, then run " +
                   run_again() + " again";
        case ErrorCode::IdePortCheck:
            if (accepted_position_ && choice_ == PositionChoice::Forced) {
                return "the position named, " + label_of(*accepted_position_) +
                       ", stayed busy through the reset wait and was taken without "
                       "identification, but nothing there confirmed download mode; the flash is "
                       "untouched: check that the number is the drive's own position (an empty "
                       "position stays busy too), or power the PC off and on and run " +
                       run_again() + " again";
            }
            if (accepted_position_) {
                return "the drive on " + where_found() +
                       " did not confirm download mode; the flash is untouched; power the PC "
                       "off and on, then run " +
                       run_again() + " again";
            }
            return "no DVD-ROM QMX4417C answered on " +
                   (named_position_ != 0
                        ? "the position named, " + label_of(named_position_) + ", or "
                        : std::string()) +
                   "any of the four positions; nothing was sent to a drive's flash: check the "
                   "cable, the drive's jumper and the IDE mode in the BIOS setup; a drive whose "
                   "firmware no longer starts is reached only by naming its position, `odflash " +
                   typed_name_ + " P`";
        case ErrorCode::UnsuitableModel:
            if (refusal_ == ImageRefusal::OtherModel) {
                return image_name_ + " is made for another model (\"" + refused_product_ +
                       "\"): written, it would make the drive fail the model test on every "
                       "position; refused before anything was erased";
            }
            if (refusal_ == ImageRefusal::GeneratedSample) break;
            return "the primary master answers as another model (\"" +
                   std::string(task_file_.before_identity.product_text()) +
                   "\") and no position held a DVD-ROM QMX4417C; the flash of no drive was "
                   "touched";
        case ErrorCode::OpenInputFile: {
            std::string why = machine_.explain_missing_file(image_name_);
            return "cannot open " + image_name_ + (why.empty() ? std::string() : ": " + why);
        }
        case ErrorCode::InputFormat:
            return image_name_ +
                   " is not a sound image (a malformed record, read through "
                   "before anything was erased)";
        case ErrorCode::AllocateMemory:
            return "memory ran out for the image's 32 KiB blocks before anything was erased";
        case ErrorCode::IdentifyFlash:
            return "the flash chip of the drive on " + where_found() +
                   " did not answer its identification";
        case ErrorCode::EraseFlash:
        case ErrorCode::WriteFlash:
        case ErrorCode::VerifyFlash:
            // A command goes out only once the drive has answered every cycle before it.
            return std::string(failure_text(code)) +
                   ": the drive stopped answering on the flash bus before an erase or program "
                   "command reached the chip (" +
                   stopped_at() + ")";
        case ErrorCode::FlashTooSmall:
            return image_name_ + " has " + std::to_string(bank_count_.value_or(0)) +
                   " banks, more than the flash part holds";
        default:
            break;
    }
    if (refusal_ == ImageRefusal::GeneratedSample) {
        return image_name_ +
               " is a generated sample for the simulated PC (odflash-sample-image made it), not "
               "firmware: refused before anything was erased; rehearse with it in odflash-sim";
    }
    return "the run stopped (" + std::string(error_message(code)) + ")";
}

std::string RunRecord::not_written_line(WriteAnswer answer) const {
    std::string why;
    std::string next = "nothing to do";
    switch (answer) {
        case WriteAnswer::Declined:
            why = "the answer to the question before the first erase was not Y";
            break;
        case WriteAnswer::NoKey:
            why = "the keyboard's input ended before the question was answered";
            break;
        case WriteAnswer::Write:
        case WriteAnswer::NoTerminal:
            why = "standard input is no terminal to ask on, and --yes was not given";
            // run_again() is "`odflash NAME [position]`": the same with --yes after the name.
            next = "to write without asking, run `odflash --yes " +
                   run_again().substr(std::string_view("`odflash ").size());
            break;
    }
    return "odflash: not written: " + why + "; the flash is untouched and the drive on " +
           where_found() + " was told to leave download mode: " + next;
}

// Every block read back right at its turn, but not all of them once the last bank was in: the
// part holds less than its row says, or something rewrote an earlier bank.
std::string RunRecord::read_back_line() const {
    return "odflash: the flash did not read back as written once the last bank was in: the flash "
           "is partly written (bank " +
           std::to_string(address_ / BANK_BYTES) + ", block " +
           std::to_string(address_ % BANK_BYTES / BLOCK_BYTES) + ", address " +
           hex_address(address_) + " no longer holds what was written there) in the drive on " +
           where_found() + part_text() +
           "; a part smaller than its row folds the later banks onto the earlier ones; the drive "
           "was told to leave download mode: keep the power on and run " +
           run_again() + " again with an image no larger than the part, or with the backup";
}

ExitReport RunRecord::report(std::optional<ErrorCode> code) const {
    ExitReport report;
    report.flash = flash();
    report.download_mode = download_mode_;
    if (!code && not_written_) {
        report.line = not_written_line(*not_written_);
        return report;
    }
    if (!code) {
        if (usage_) {
            report.line = "odflash: only the usage text; no drive and no flash was touched";
        } else {
            report.line = "odflash: written and verified: " + image_name_ +
                          " is in the flash of the drive on " + where_found() + part_text() +
                          "; the drive was told to leave download mode: reboot the PC to start the "
                          "new firmware";
        }
        return report;
    }
    if (step_ == FlashStep::ReadBackDiffers && *code == ErrorCode::VerifyFlash) {
        report.line = read_back_line();
        return report;
    }
    if (report.flash != FlashOutcome::Untouched) {
        report.line = std::string("odflash: ") + failure_text(*code) +
                      ": the flash is partly written (" + stopped_at() + ") in the drive on " +
                      where_found() + part_text() +
                      "; the drive is still in download mode: keep the power on and run " +
                      run_again() + " again with the same image or the backup";
        return report;
    }
    std::string line = "odflash: " + untouched_line(*code);
    if (*code == ErrorCode::IdePortReboot || *code == ErrorCode::IdePortCheck ||
        (*code == ErrorCode::UnsuitableModel && refusal_ == ImageRefusal::None)) {
        report.line = line;
        return report;
    }
    if (accepted_position_ && *code != ErrorCode::IdentifyFlash) {
        line += " (the drive on " + where_found() + part_text() + ")";
    }
    line += download_mode_
                ? "; the flash is untouched but the drive is still in download mode: run " +
                      run_again() + " again, or power the PC off and on"
                : "; the flash is untouched and the drive was told to leave download mode: "
                  "nothing to do";
    report.line = line;
    return report;
}

}  // namespace odflash
