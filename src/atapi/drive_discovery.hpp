#pragma once
// Finding the drive: the named position first, else a scan of the four positions, the model
// test, the accepted drive reported to the program that runs discovery, and the entry into
// download mode.

#include <cstdint>

#include "atapi/discovery_reporter.hpp"
#include "atapi/drive_position.hpp"
#include "atapi/task_file.hpp"
#include "run/fatal_error.hpp"

namespace odflash {

// Goes to sector number with the first enter command. The drive takes the command only with
// this byte, so a stray vendor command 80h from another program cannot start a download.
inline constexpr std::uint8_t DOWNLOAD_ENTRY_BYTE = 0x5A;

// The order of the scan: secondary channel first, primary master last.
inline constexpr std::array<DrivePositionEntry, 4> SCAN_ORDER{
    DRIVE_POSITIONS[2], DRIVE_POSITIONS[3], DRIVE_POSITIONS[1], DRIVE_POSITIONS[0]};
static_assert(SCAN_ORDER[0].number == 3 && SCAN_ORDER[1].number == 4 && SCAN_ORDER[2].number == 2 &&
              SCAN_ORDER[3].number == 1);

// What find_drive answers.
enum class DriveSearch : std::int16_t {
    DriveFound = 1,            // in download mode on the position in use
    StillInDownloadMode = -1,  // found in download mode, and it did not leave it
    NoDrive = -2,              // no acceptable drive, or download mode not confirmed
};

// True when the product names the model the tool serves: equal as whole strings, letters
// compared without regard to case, every other byte exactly.
bool product_names_match(std::string_view product, std::string_view expected);

// The model test: a drive that reports this product is the model the tool serves when the
// product names either the new firmware's product as the run holds it or the alternate model.
bool model_test_passes(std::string_view product, std::string_view after_product,
                       std::string_view alternate_model);
// The same with the names a run starts with, as discovery meets them: for a firmware image,
// whether the drive will still pass the test once it runs the image's firmware.
bool model_test_passes(std::string_view product);

class DriveDiscovery {
  public:
    DriveDiscovery(TaskFile& task_file, DiscoveryReporter& discovery_reporter,
                   FatalErrorReporter& fatal_error_reporter);

    // A drive
    // of another model as primary master, with no earlier position holding the drive, ends the
    // run with ErrorCode::UnsuitableModel. A position named on the command line (position_forced
    // set) is tried first; drive_position must then name it.
    DriveSearch find_drive();

  private:
    enum class ProbeOutcome : std::uint8_t {
        Accepted,    // reset, INQUIRY and the model test all passed
        NoDrive,     // the reset or the INQUIRY did not answer 0
        OtherModel,  // a drive answered, with another product name
    };

    bool model_test() const;
    ProbeOutcome probe_position(const DrivePositionEntry& position);
    // Tells the reporter what the position answered: the results of its reset and INQUIRY.
    void refuse(const DrivePositionEntry& position, ResetResult reset, PacketResult inquiry);
    void accept(const DrivePositionEntry& position, PositionChoice choice,
                bool identity_read = true);
    DriveSearch enter_download_mode();

    TaskFile& task_file_;
    DiscoveryReporter& discovery_reporter_;
    FatalErrorReporter& fatal_error_reporter_;
};

}  // namespace odflash
