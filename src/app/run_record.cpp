/*
 * Collects facts while a run proceeds and turns them into one closing sentence with the flash and
 * download mode states beside it. The entry, the drive discovery and the job call the small
 * setters, which mostly overwrite the fact before, so the text describes the latest step. At the
 * end report() chooses a sentence by how far the run came: usage, read-only program, not written,
 * written, partly written or untouched. The helpers below it supply the phrases for the drive, the
 * flash part, the place reached and the command to type next. Position number 0 means throughout
 * that none was named.
 */
#include "app/run_record.hpp"

#include <cstdio>
#include <string_view>
#include <utility>

#include "app/fatal_error_report.hpp"
#include "atapi/drive_position.hpp"
#include "run/flash_banks.hpp"

namespace odflash {

namespace {

// At least five digits, padded with zeros: 4000h gives "04000h". The longest result, eight digits
// with the h and the terminator, needs 10 of the 16 bytes.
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
        case ErrorCode::ReadInputFile:
            return "the image file read otherwise than when it was checked (changed since, or its "
                   "medium failed)";
        // Takes in all the remaining codes, so a new code that can arise after the first erase
        // needs its own case or it is reported as an unreadable record.
        default:
            return "a record of the image could not be read";
    }
}

// A number outside the position table still gives a printable label, so callers need no check of
// their own. They do test for 0 first where it means that none was named.
std::string label_of(std::uint8_t number) {
    const DrivePositionEntry* entry = find_drive_position(number);
    return entry != nullptr ? std::string(entry->label) : std::string("position ?");
}

}  // namespace

RunRecord::RunRecord(Machine& machine, std::optional<ExitReport>& exit_report, TaskFile& task_file,
                     const FlashBus& flash_bus, ChipIdentification& chip_identification,
                     DiscoveryReporter& shown_by, const RecordedProgram& program)
    : machine_(machine),
      exit_report_(exit_report),
      task_file_(task_file),
      flash_bus_(flash_bus),
      chip_identification_(chip_identification),
      shown_by_(shown_by),
      program_(program) {}

void RunRecord::command_line_read(std::string typed_name, std::string image_name) {
    typed_name_ = std::move(typed_name);
    image_name_ = std::move(image_name);
    // The task file's position counts as named only when it was forced; otherwise 0 is stored, and
    // the later texts speak of no named position.
    named_position_ = task_file_.position_forced() ? task_file_.drive_position() : 0;
}

void RunRecord::drive_accepted(const AcceptedDrive& drive) {
    accepted_position_ = drive.position.number;
    choice_ = drive.choice;
    identity_read_ = drive.identity_read;
    // The history looks up this position in the log and may put its warning on the screen; this
    // happens before the display learns of the drive. Without a history the warning stays as it
    // was.
    if (history_ != nullptr) history_warning_ = history_->drive_found_on(drive.position.number);
    shown_by_.drive_accepted(drive);
}

void RunRecord::position_refused(const RefusedPosition& refused) {
    std::string words;
    switch (refused.answer) {
        case PositionAnswer::Floating:
            words = "no device";
            break;
        case PositionAnswer::StayedBusy:
            words = "a device that stayed busy through the reset";
            break;
        case PositionAnswer::NoPacketDevice:
            // An ATA disk takes no packet command; nor does device 0 answering the registers for
            // an absent device 1, nor an empty channel that reads 00h.
            words = "the reset answered, no INQUIRY (an ATA disk, or no device)";
            break;
        case PositionAnswer::InquiryError:
            words = "a packet device whose INQUIRY ended in an error";
            break;
        case PositionAnswer::OtherModel: {
            // The identity field is padded with blanks at its end; they would otherwise stand
            // before the punctuation that follows the name in the sentence.
            std::string_view product = refused.identity.product_text();
            while (!product.empty() && product.back() == ' ') product.remove_suffix(1);
            words = "a drive of another model, " + std::string(product);
            break;
        }
    }
    // A position probed again replaces its earlier answer but keeps its place in the list, so each
    // number occurs once and the order stays that of the first probes.
    for (PositionHeard& heard : heard_) {
        if (heard.number == refused.position.number) {
            heard.words = std::move(words);
            heard.busy = refused.answer == PositionAnswer::StayedBusy;
            return;
        }
    }
    heard_.push_back(PositionHeard{refused.position.number, std::move(words),
                                   refused.answer == PositionAnswer::StayedBusy});
}

// "SECONDARY MASTER: a drive of another model, CD-ROM OX-5200; SECONDARY SLAVE and PRIMARY
// MASTER: ...": the positions that answered alike named together, in the order first probed.
std::string RunRecord::answers_text() const {
    std::string text;
    for (std::size_t first = 0; first < heard_.size(); ++first) {
        bool named_before = false;
        for (std::size_t k = 0; k < first; ++k) {
            // Positions are grouped by comparing their words, so two drives of different models
            // stay apart because the product name is part of the words.
            named_before = named_before || heard_[k].words == heard_[first].words;
        }
        // This answer was already written with the first position that gave it. For answers A, B,
        // A the third entry is skipped, as the first has gathered both positions.
        if (named_before) continue;
        std::vector<std::uint8_t> alike;
        for (std::size_t k = first; k < heard_.size(); ++k) {
            if (heard_[k].words == heard_[first].words) alike.push_back(heard_[k].number);
        }
        if (!text.empty()) text += "; ";
        for (std::size_t k = 0; k < alike.size(); ++k) {
            // The last label is joined by "and", those between by commas: three labels give "X, Y
            // and Z", two give "X and Y".
            if (k != 0) text += k + 1 == alike.size() ? " and " : ", ";
            text += label_of(alike[k]);
        }
        text += ": " + heard_[first].words;
    }
    return text;
}

// Supplies the position for the command suggested when no drive was found. One busy position is a
// likely candidate and is given by number: only 2 busy gives "2". With none busy, or with 2 and 4
// both busy, there is nothing to choose by, and the placeholder "P" is returned.
std::string RunRecord::busy_position() const {
    std::string found = "P";
    int busy = 0;
    for (const PositionHeard& heard : heard_) {
        if (heard.busy) {
            found = std::to_string(heard.number);
            ++busy;
        }
    }
    return busy == 1 ? found : "P";
}

// Shares cause_ and next_ with finished_with(), so the later call of the two wins.
// read_only_report() tells a cause from a result by whether an error code came with it, and a
// cause set here takes precedence over the text of the code.
void RunRecord::failing_because(std::string cause, std::string next) {
    cause_ = std::move(cause);
    next_ = std::move(next);
}

// A read-only program that succeeds has to call this before it ends, because its report takes the
// result from here and has no other wording for success.
void RunRecord::finished_with(std::string result, std::string next) {
    cause_ = std::move(result);
    next_ = std::move(next);
}

void RunRecord::image_checked(std::uint32_t bank_count) {
    bank_count_ = bank_count;
}

// Must precede the failure with UnsuitableModel: the same code serves for a drive and for an image
// of the wrong model, and the refusal is what tells them apart in untouched_line().
void RunRecord::image_refused(ImageRefusal refusal, std::string product) {
    refusal_ = refusal;
    refused_product_ = std::move(product);
}

// The step and the address are set together here and in the three methods below, because
// stopped_at() reads them as a pair: a bank's base for erasing and reading, a block's address for
// the others.
void RunRecord::erasing(std::uint32_t bank_base) {
    step_ = FlashStep::Erasing;
    address_ = bank_base;
}

void RunRecord::writing(std::uint32_t block_address) {
    step_ = FlashStep::Writing;
    address_ = block_address;
}

void RunRecord::reading(std::uint32_t bank_base) {
    step_ = FlashStep::Reading;
    address_ = bank_base;
}

void RunRecord::read_back_differs(std::uint32_t block_address) {
    step_ = FlashStep::ReadBackDiffers;
    address_ = block_address;
}

// Written takes precedence, since a completed update has sent changes too. Short of that the bus
// decides, not the step: a run that failed while preparing its first erase still counts as
// untouched if no change was sent.
FlashOutcome RunRecord::flash() const {
    if (written_) return FlashOutcome::Written;
    return flash_bus_.changes_sent() ? FlashOutcome::PartlyWritten : FlashOutcome::Untouched;
}

std::string RunRecord::where_found() const {
    // No drive was taken, so the best that can be said is the position the user named, if there
    // was one.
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
    // Said only when the scan led elsewhere: with position 1 named and the drive found on 3, both
    // labels appear, so the user sees that the number typed was not the drive's.
    if (named_position_ != 0 && named_position_ != *accepted_position_) {
        return label + " (found by the scan, not on the position named, " +
               label_of(named_position_) + ")";
    }
    return label;
}

// Begins with "; " because it is appended straight after where_found(). It is empty until the chip
// is identified, so callers can append it unconditionally.
std::string RunRecord::part_text() const {
    if (!chip_identified_) return {};
    if (chip_identification_.chip_index == UNKNOWN_CHIP_INDEX) {
        return "; its flash part is none the tool knows, taken as \"" +
               std::string(chip_identification_.chip().chip_name) + "\" (page write, no erase)";
    }
    return "; flash part " + std::string(chip_identification_.chip().chip_name);
}

std::string RunRecord::drive_and_part_text() const {
    if (!chip_identified_) return drive_text();
    // An unknown part has an entry of its own in the chip table, so chip() still yields a name;
    // that name would mislead here and is left out.
    if (chip_identification_.chip_index == UNKNOWN_CHIP_INDEX) {
        return drive_text() + ", a flash part the tool does not know";
    }
    return drive_text() + ", flash part " + std::string(chip_identification_.chip().chip_name);
}

std::string RunRecord::stopped_at() const {
    // The end of the range is inclusive. If a bank were 10000h bytes, base 20000h would read "bank
    // 2, 20000h to 2FFFFh".
    if (step_ == FlashStep::Erasing || step_ == FlashStep::Erased) {
        return std::string(step_ == FlashStep::Erasing ? "stopped erasing" : "after erasing") +
               " bank " + std::to_string(address_ / BANK_BYTES) + ", " + hex_address(address_) +
               " to " + hex_address(address_ + BANK_BYTES - 1);
    }
    if (step_ == FlashStep::Reading) {
        // The bank before is written and verified; this one's area was not erased yet.
        return "stopped reading bank " + std::to_string(address_ / BANK_BYTES) +
               " from the image file, before its erase; the banks before it written";
    }
    // The remainder within the bank, divided by the block size, gives the block's number, counted
    // from 0 like the bank's. Were a bank 10000h bytes and a block 100h, address 20300h would be
    // bank 2, block 3.
    return "stopped at bank " + std::to_string(address_ / BANK_BYTES) + ", block " +
           std::to_string(address_ % BANK_BYTES / BLOCK_BYTES) + ", address " +
           hex_address(address_);
}

std::string RunRecord::command_for(const RecordedProgram& program) const {
    std::string command(program.name);
    if (program.takes_name) command += " " + typed_name_;
    // The position where the drive was really found goes before the one named, so the suggested
    // command leads straight to it. With neither known the number is left out: "`odflash NAME`"
    // instead of "`odflash NAME 3`".
    const std::uint8_t position = accepted_position_ ? *accepted_position_ : named_position_;
    if (position != 0) command += " " + std::to_string(position);
    return "`" + command + "`";
}

std::string RunRecord::before_touching() const {
    return program_.writes_flash ? "before anything was erased" : "before the drive was touched";
}

// What went wrong, for the failures met with the flash untouched.
std::string RunRecord::untouched_line(ErrorCode code) const {
    // A case either returns its sentence or breaks to the end, where a refused sample gets its own
    // text and the rest the general message of the code. Some sentences already state that the
    // flash is untouched and what to do; report() and read_only_report() add nothing to those, so
    // a change of wording here must be matched there.
    switch (code) {
        case ErrorCode::IdePortReboot:
            return "the drive on " + where_found() +
                   " stayed in download mode after the leave command; the flash is untouched; "
                   "power the PC off and on, then run " +
                   run_again() + " again";
        case ErrorCode::IdePortCheck:
            // A forced position was taken without an INQUIRY, so there may be no drive on it at
            // all; the advice therefore starts with checking the number. The next case knows that
            // a drive answered.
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
            // The bracket with the answers is left out when no refusal was recorded. The command
            // at the end is built by hand and not by run_again(), because it has to carry the
            // position to try, which may be the placeholder.
            return "no DVD-ROM QMX4417C answered on " +
                   (named_position_ != 0
                        ? "the position named, " + label_of(named_position_) + ", or "
                        : std::string()) +
                   "any of the four positions" +
                   (heard_.empty() ? std::string() : " (" + answers_text() + ")") +
                   "; nothing was sent to a drive's flash: check the "
                   "cable, the drive's jumper and the IDE mode in the BIOS setup; a drive whose "
                   "firmware no longer starts is reached only by naming its position, `" +
                   std::string(program_.name) +
                   (program_.takes_name ? " " + typed_name_ : std::string()) + " " +
                   busy_position() + "`";
        case ErrorCode::UnsuitableModel:
            if (refusal_ == ImageRefusal::OtherModel) {
                return image_name_ + " is made for another model (\"" + refused_product_ +
                       "\"): written, it would make the drive fail the model test on every "
                       "position; refused before anything was erased";
            }
            // Leaves the switch for the sample's text at the end; the sentence below would blame
            // the drive for a refused image.
            if (refusal_ == ImageRefusal::GeneratedSample) break;
            return "the primary master answers as another model (\"" +
                   std::string(task_file_.before_identity().product_text()) +
                   "\") and no position held a DVD-ROM QMX4417C; the flash of no drive was "
                   "touched";
        case ErrorCode::OpenInputFile: {
            std::string why = machine_.files().explain_missing_file(image_name_);
            return "cannot open " + image_name_ + (why.empty() ? std::string() : ": " + why);
        }
        case ErrorCode::ReadInputFile:
            // Only a failure while a bank was being read again can be said to differ from the
            // check; any other gets the general text.
            if (step_ != FlashStep::Reading) break;
            return image_name_ +
                   " read otherwise than when it was checked (changed since, or its "
                   "medium failed), met before anything was erased";
        case ErrorCode::InputFormat:
            return image_name_ + " is not a sound image (a malformed record, read through " +
                   before_touching() + ")";
        case ErrorCode::AllocateMemory:
            return "memory ran out for the image's 32 KiB blocks " + before_touching();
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
    // Stands after the switch so that a refused sample is explained under any code that breaks out
    // of it.
    if (refusal_ == ImageRefusal::GeneratedSample) {
        return image_name_ +
               " is a generated sample for the simulated PC (odflash-sample-image made it), not "
               "firmware: refused before anything was erased; rehearse with it in odflash-sim";
    }
    return "the run stopped (" + std::string(error_message(code)) + ")";
}

// Expects an answer that led to no write. Write shares the text of NoTerminal only to complete the
// switch. For "`odflash NAME 3`" the suggestion becomes "`odflash --yes NAME 3`".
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

// The order of the tests matters: usage comes first because no drive was involved, then the
// read-only programs with their own wording. No code means that the run ended without a fatal
// error, which includes an update the user declined.
ExitReport RunRecord::report(std::optional<ErrorCode> code) const {
    if (usage_) {
        return ExitReport{
            std::string(program_.name) + ": only the usage text; no drive and no flash was touched",
            FlashOutcome::Untouched, false};
    }
    if (!program_.writes_flash) {
        return read_only_report(code);
    }
    ExitReport report;
    report.flash = flash();
    report.download_mode = download_mode_;
    // Tested before the success text, which is also reached without a code. If a failure followed
    // the refusal to write, the failure is reported instead.
    if (!code && not_written_) {
        report.line = not_written_line(*not_written_);
        return report;
    }
    if (!code) {
        report.line = "odflash: written and verified: " + image_name_ +
                      " is in the flash of the drive on " + where_found() + part_text() +
                      "; the drive was told to leave download mode: reboot the PC to start the "
                      "new firmware";
        return report;
    }
    // Has to come before the general text for a partly written flash, which would say that the
    // drive is still in download mode and advise the same image again; neither fits here.
    if (step_ == FlashStep::ReadBackDiffers && *code == ErrorCode::VerifyFlash) {
        report.line = read_back_line();
        return report;
    }
    // From here on the failure met a flash already changed, so the advice is to keep the power on:
    // the drive may have no firmware to start from.
    if (report.flash != FlashOutcome::Untouched) {
        report.line = std::string("odflash: ") + failure_text(*code) +
                      ": the flash is partly written (" + stopped_at() + ") in the drive on " +
                      where_found() + part_text() +
                      "; the drive is still in download mode: keep the power on and run " +
                      run_again() + " again with the same image or the backup";
        return report;
    }
    std::string line = "odflash: " + untouched_line(*code);
    // These sentences already give the state and the advice, so they stand alone. A refused image
    // has the same code as a wrong drive but goes on, because its sentence says nothing of
    // download mode.
    if (*code == ErrorCode::IdePortReboot || *code == ErrorCode::IdePortCheck ||
        (*code == ErrorCode::UnsuitableModel && refusal_ == ImageRefusal::None)) {
        report.line = line;
        return report;
    }
    // The text for IdentifyFlash names the drive itself; adding it here would say it twice.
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

// A program that only reads the drive: the flash is as the run found it, whatever happened.
ExitReport RunRecord::read_only_report(std::optional<ErrorCode> code) const {
    ExitReport report;
    report.flash = FlashOutcome::Untouched;
    report.download_mode = download_mode_;
    const std::string name(program_.name);
    // Without a cause from the program, the sentences for these codes are complete as they are.
    // With one, the cause is used below even for these codes.
    if (code && cause_.empty() &&
        (*code == ErrorCode::IdePortReboot || *code == ErrorCode::IdePortCheck ||
         *code == ErrorCode::UnsuitableModel)) {
        report.line = name + ": " + untouched_line(*code);
        return report;
    }
    // Three sources in one expression: the program's cause, the text of the code when there is no
    // cause, and on success the result left by finished_with().
    std::string line = name + ": " + (cause_.empty() && code ? untouched_line(*code) : cause_);
    if (accepted_position_ && code && *code != ErrorCode::IdentifyFlash) {
        line += " (" + drive_and_part_text() + ")";
    }
    line += "; the flash is untouched (" + name + " never writes it)";
    // A drive left in download mode comes before the program's own next step, which is then not
    // printed.
    if (download_mode_) {
        line += " but the drive is still in download mode: power the PC off and on";
    } else {
        // Without an accepted drive no leave command can be claimed, so nothing is said of one.
        line += accepted_position_ ? " and the drive was told to leave download mode" : "";
        if (!next_.empty()) line += ": " + next_;
    }
    report.line = line;
    return report;
}

}  // namespace odflash
