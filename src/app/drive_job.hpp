#pragma once
// The work a program does with the drive once its command line is accepted: the update, the
// probe, the backup or the verify. Each finds the drive, does its work and ends the process with
// its exit status, never coming back. file_name is the image (or the backup's file) as the
// command line named it, empty for the probe. Tests hand the entry a stand-in.

#include <string>

namespace odflash {

class DriveJob {
  public:
    virtual ~DriveJob() = default;
    [[noreturn]] virtual void run(const std::string& file_name) = 0;
    // Ends the run when memory ran out where no step asked for it (std::bad_alloc out of run):
    // code 11, with the drive and its flash left as for any failure at that point, out of
    // download mode while nothing is erased.
    [[noreturn]] virtual void run_out_of_memory() = 0;

  protected:
    DriveJob() = default;
    DriveJob(const DriveJob&) = default;
    DriveJob& operator=(const DriveJob&) = default;
};

}  // namespace odflash
