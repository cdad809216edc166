#pragma once
// What drive discovery tells the program that runs it. Discovery settles on a position and
// decides whether the drive there will do; the program decides what to show of it. Each program
// implements this interface once: the update fills the drive fields of its frame, a program that
// only reads the drive may print a line of its own.

#include <cstdint>

#include "atapi/drive_position.hpp"
#include "atapi/task_file.hpp"

namespace odflash {

// How discovery came to the accepted position.
enum class PositionChoice : std::uint8_t {
    Named,    // the position the command line named; its drive passed the model test
    Forced,   // the named position, taken on the operator's word: its drive stayed busy through
              // the whole reset wait, so it was never identified as the served model
    Scanned,  // found by the scan; the position named on the command line, if any, did not hold
              // the drive
};

struct AcceptedDrive {
    const DrivePositionEntry& position;  // number, base port, device/head value and label
    PositionChoice choice;
    // A reset during the search stayed busy through its whole wait: the forced position's own, or
    // that of an empty position scanned before the accepted one.
    bool reset_timed_out;
    // As the last INQUIRY that succeeded left it: the accepted drive's own identity, or for a
    // forced position whose drive did not answer, the initial "KV      ", "DVD-ROM QMX4417C" and
    // "1st ".
    const DriveIdentity& identity;
    // The drive answered INQUIRY: false only for a forced position whose drive did not, so that
    // the identity is the initial texts, never read from it.
    bool identity_read = true;
};

// What a position that discovery probed and did not accept answered.
enum class PositionAnswer : std::uint8_t {
    Floating,        // the status read FFh or 7Fh through the reset: no device drives the lines
    StayedBusy,      // a device stayed busy through the whole reset wait
    NoPacketDevice,  // the reset was answered but INQUIRY was not: an ATA disk, or device 0
                     // answering for an absent device 1
    InquiryError,    // a packet device: it took the INQUIRY packet and ended it in an error
    OtherModel,      // INQUIRY answered with the product of another model
};

struct RefusedPosition {
    const DrivePositionEntry& position;
    PositionAnswer answer;
    const DriveIdentity& identity;  // what INQUIRY gave, for OtherModel
};

class DiscoveryReporter {
  public:
    virtual ~DiscoveryReporter() = default;

    // Called once per find_drive when a position has been accepted: after the last port access
    // of the search and before the first of the entry into download mode, so whatever it shows
    // stands on the screen while the drive is taken into download mode. The task file already
    // names the accepted position. Not called when no position is accepted (find_drive answers
    // -2, or the run ends with ErrorCode::UnsuitableModel).
    virtual void drive_accepted(const AcceptedDrive& drive) = 0;
    // Called for each position probed and not accepted, in the order of the probes, so that a
    // run that finds no drive can say what did answer. A program may ignore it.
    virtual void position_refused(const RefusedPosition&) {}

  protected:
    DiscoveryReporter() = default;
    DiscoveryReporter(const DiscoveryReporter&) = default;
    DiscoveryReporter& operator=(const DiscoveryReporter&) = default;
};

}  // namespace odflash
