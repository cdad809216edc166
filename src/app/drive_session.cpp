#include "app/drive_session.hpp"

namespace odflash {

DriveSession::DriveSession(TaskFile& task_file, DriveDiscovery& discovery,
                           ChipIdentification& chip_identification, DriveTiming& drive_timing,
                           FatalErrorReporter& fatal_error_reporter, DriveStateListener* listener)
    : task_file_(task_file),
      discovery_(discovery),
      chip_identification_(chip_identification),
      drive_timing_(drive_timing),
      fatal_error_reporter_(fatal_error_reporter),
      listener_(listener) {}

void DriveSession::find_drive_in_download_mode() {
    const DriveSearch found = discovery_.find_drive();
    if (found == DriveSearch::NoDrive) {
        raise_fatal_error(fatal_error_reporter_, ErrorCode::IdePortCheck);
    }
    // A drive stuck in download mode entered it and did not leave.
    in_download_mode_ = true;
    if (listener_ != nullptr) listener_->download_mode_entered();
    if (found == DriveSearch::StillInDownloadMode) {
        raise_fatal_error(fatal_error_reporter_, ErrorCode::IdePortReboot);
    }
}

void DriveSession::identify_chip() {
    // A chip that answers codes of no known row may have been caught settling: ask again, up to
    // five passes, then go on with the unknown row (page write, never erased).
    for (std::uint8_t pass = 0; pass < IDENTIFICATION_PASSES; ++pass) {
        if (chip_identification_.identify_flash() == BusResult::GaveUp &&
            chip_identification_.identify_flash() == BusResult::GaveUp) {
            raise_fatal_error(fatal_error_reporter_, ErrorCode::IdentifyFlash);
        }
        if (listener_ != nullptr) listener_->chip_identified();
        if (chip_identification_.chip_index != UNKNOWN_CHIP_INDEX) {
            return;
        }
    }
}

void DriveSession::leave_download_mode(TimingOnLeaving timing) {
    task_file_.leave_download_mode();
    in_download_mode_ = false;
    if (listener_ != nullptr) listener_->download_mode_left();
    if (timing == TimingOnLeaving::SetBack &&
        chip_identification_.chip().ide_timing == IdeTimingRule::PioMode0WhileWritten) {
        drive_timing_.set_drive_timing(task_file_.drive_position(), TRANSFER_MODE_MULTIWORD_DMA_2);
    }
}

void DriveSession::fail(ErrorCode code) {
    if (in_download_mode_) leave_download_mode_and_fail(code);
    raise_fatal_error(fatal_error_reporter_, code);
}

void DriveSession::leave_download_mode_and_fail(ErrorCode code, TimingOnLeaving timing) {
    leave_download_mode(timing);
    raise_fatal_error(fatal_error_reporter_, code);
}

}  // namespace odflash
