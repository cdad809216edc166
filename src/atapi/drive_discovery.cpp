#include "atapi/drive_discovery.hpp"

#include "platform/ascii_text.hpp"

namespace odflash {

bool product_names_match(std::string_view product, std::string_view expected) {
    return same_in_any_case(product, expected);
}

DriveDiscovery::DriveDiscovery(TaskFile& task_file, DiscoveryReporter& discovery_reporter,
                               FatalErrorReporter& fatal_error_reporter)
    : task_file_(task_file),
      discovery_reporter_(discovery_reporter),
      fatal_error_reporter_(fatal_error_reporter) {}

bool model_test_passes(std::string_view product, std::string_view after_product,
                       std::string_view alternate_model) {
    return product_names_match(product, after_product) ||
           product_names_match(product, alternate_model);
}

bool model_test_passes(std::string_view product) {
    return model_test_passes(product, INITIAL_AFTER_IDENTITY.product_text(),
                             std::string_view(INITIAL_ALTERNATE_MODEL.data()));
}

bool DriveDiscovery::model_test() const {
    return model_test_passes(task_file_.before_identity().product_text(),
                             task_file_.after_identity().product_text(),
                             task_file_.alternate_model_text());
}

DriveDiscovery::ProbeOutcome DriveDiscovery::probe_position(const DrivePositionEntry& position) {
    const ResetResult reset = task_file_.reset_drive();
    const PacketResult inquiry =
        reset == ResetResult::NotBusy ? task_file_.inquire_drive() : PacketResult::NotReady;
    if (reset != ResetResult::NotBusy || inquiry != PacketResult::Done) {
        refuse(position, reset, inquiry);
        return ProbeOutcome::NoDrive;
    }
    if (model_test()) {
        return ProbeOutcome::Accepted;
    }
    refuse(position, reset, inquiry);
    return ProbeOutcome::OtherModel;
}

void DriveDiscovery::refuse(const DrivePositionEntry& position, ResetResult reset,
                            PacketResult inquiry) {
    // A channel with no device on it floats to FFh, or to 7Fh where D7 is pulled down.
    const std::uint8_t status = task_file_.reset_status();
    PositionAnswer answer = PositionAnswer::OtherModel;
    if (status == 0xFF || status == 0x7F) {
        answer = PositionAnswer::Floating;
    } else if (reset != ResetResult::NotBusy) {
        answer = PositionAnswer::StayedBusy;
    } else if (inquiry == PacketResult::CheckError) {
        answer = PositionAnswer::InquiryError;
    } else if (inquiry != PacketResult::Done) {
        answer = PositionAnswer::NoPacketDevice;
    }
    discovery_reporter_.position_refused(
        RefusedPosition{position, answer, task_file_.before_identity()});
}

void DriveDiscovery::accept(const DrivePositionEntry& position, PositionChoice choice,
                            bool identity_read) {
    const bool reset_timed_out = task_file_.accept_position(position.number);
    discovery_reporter_.drive_accepted(AcceptedDrive{position, choice, reset_timed_out,
                                                     task_file_.before_identity(), identity_read});
}

DriveSearch DriveDiscovery::find_drive() {
    const DrivePositionEntry* const named =
        task_file_.position_forced() ? find_drive_position(task_file_.drive_position()) : nullptr;
    if (named != nullptr) {
        // Both are tried whatever the first answers: a drive that stays busy through the reset
        // may still identify itself.
        const ResetResult reset = task_file_.reset_drive();
        const PacketResult inquiry = task_file_.inquire_drive();
        if (reset == ResetResult::NotBusy && inquiry == PacketResult::Done) {
            if (model_test()) {
                accept(*named, PositionChoice::Named);
                return enter_download_mode();
            }
        } else if (task_file_.reset_timed_out()) {
            // The operator named this position for a drive too confused to answer: take it.
            accept(*named, PositionChoice::Forced, inquiry == PacketResult::Done);
            return enter_download_mode();
        }
        refuse(*named, reset, inquiry);
    }

    for (const DrivePositionEntry& position : SCAN_ORDER) {
        task_file_.select_position(position.number);
        const ProbeOutcome outcome = probe_position(position);
        if (outcome == ProbeOutcome::Accepted) {
            accept(position, PositionChoice::Scanned);
            return enter_download_mode();
        }
        if (position.number == SCAN_ORDER.back().number && outcome == ProbeOutcome::OtherModel) {
            fatal_error_reporter_.fatal_error(ErrorCode::UnsuitableModel);
        }
    }
    return DriveSearch::NoDrive;
}

DriveSearch DriveDiscovery::enter_download_mode() {
    task_file_.write_register(TaskFileRegister::DeviceHead, task_file_.device_select());

    // A drive left in download mode by an earlier run is asked to leave it first, so that the
    // entry below starts from the drive's normal state.
    if (task_file_.read_register(TaskFileRegister::Status) == DOWNLOAD_MODE_STATUS) {
        task_file_.leave_download_mode();
        if (task_file_.read_register(TaskFileRegister::Status) == DOWNLOAD_MODE_STATUS) {
            return DriveSearch::StillInDownloadMode;
        }
    }

    // The disc is stopped so that the drive's own firmware is idle while its flash is
    // rewritten. A first stop may meet the unit attention of the reset; one repeat is enough.
    if (task_file_.reset_drive() == ResetResult::NotBusy &&
        task_file_.stop_unit() == PacketResult::CheckError) {
        task_file_.stop_unit();
    }

    task_file_.write_register(TaskFileRegister::SectorNumber, DOWNLOAD_ENTRY_BYTE);
    task_file_.write_register(TaskFileRegister::Command, COMMAND_ENTER_DOWNLOAD);
    if (task_file_.wait_status(DOWNLOAD_MODE_STATUS) == StatusWait::GaveUp) {
        return DriveSearch::NoDrive;
    }
    task_file_.write_register(TaskFileRegister::Features, 0);
    task_file_.write_register(TaskFileRegister::Command, COMMAND_ENTER_DOWNLOAD);
    if (task_file_.wait_status(DOWNLOAD_MODE_STATUS) == StatusWait::GaveUp) {
        return DriveSearch::NoDrive;
    }
    return DriveSearch::DriveFound;
}

}  // namespace odflash
