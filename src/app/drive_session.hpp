#pragma once
// The start and the end that every program on the drive shares: the drive found and taken into
// download mode, its flash part identified, and at the end download mode left with the IDE
// timing of the part that identification slowed down set back. Failures on the way end the run
// through fatal_error with the update's codes.

#include <cstdint>

#include "atapi/drive_discovery.hpp"
#include "atapi/task_file.hpp"
#include "flash/chip_identification.hpp"
#include "pciide/drive_timing.hpp"
#include "run/fatal_error.hpp"

namespace odflash {

// What leaving download mode does to the IDE timing of the part whose identification slowed it
// (the SST39SF010, written at PIO mode 0): set back to multiword DMA mode 2 at the end of a job,
// kept as identification left it when the update refuses an image before its first erase.
enum class TimingOnLeaving : std::uint8_t { SetBack, KeptSlowed };

// Identification passes before an unknown chip is taken as the "Unknown Flash Memory" row.
inline constexpr std::uint8_t IDENTIFICATION_PASSES = 5;

// Told of each change of the drive's state that the session makes, as it makes it, so that a
// program can say at its exit in what state it left the drive.
class DriveStateListener {
  public:
    virtual ~DriveStateListener() = default;

    virtual void download_mode_entered() = 0;
    virtual void download_mode_left() = 0;
    virtual void chip_identified() = 0;

  protected:
    DriveStateListener() = default;
    DriveStateListener(const DriveStateListener&) = default;
    DriveStateListener& operator=(const DriveStateListener&) = default;
};

class DriveSession {
  public:
    DriveSession(TaskFile& task_file, DriveDiscovery& discovery,
                 ChipIdentification& chip_identification, DriveTiming& drive_timing,
                 FatalErrorReporter& fatal_error_reporter, DriveStateListener* listener = nullptr);

    // The drive in download mode on the position in use, or the run ends with code 1 (no
    // acceptable drive, download mode not confirmed) or 0 (stuck in download mode); discovery
    // itself ends it with code 14.
    void find_drive_in_download_mode();
    // chip_index and program_mode set, the unknown row after five passes that found no known
    // part; code 12 when both tries of a pass fail.
    void identify_chip();
    // Download mode left, and for the part whose identification slowed the IDE timing down, the
    // timing of the drive's position set back to multiword DMA mode 2 (or kept, when asked).
    void leave_download_mode(TimingOnLeaving timing = TimingOnLeaving::SetBack);
    // The same, then the failure reported: every job's one way out of download mode on a
    // failure.
    [[noreturn]] void leave_download_mode_and_fail(
        ErrorCode code, TimingOnLeaving timing = TimingOnLeaving::SetBack);
    // Whether the session has taken the drive into download mode and not left it.
    bool in_download_mode() const { return in_download_mode_; }
    // A failure that nothing foresaw (memory out): download mode left first when the session
    // holds it, as for every failure of a program that changes nothing.
    [[noreturn]] void fail(ErrorCode code);

  private:
    TaskFile& task_file_;
    DriveDiscovery& discovery_;
    ChipIdentification& chip_identification_;
    DriveTiming& drive_timing_;
    FatalErrorReporter& fatal_error_reporter_;
    DriveStateListener* listener_;
    bool in_download_mode_ = false;
};

}  // namespace odflash
