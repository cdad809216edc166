#pragma once
// The update itself: find the drive and put it into download mode, identify its flash chip,
// check the whole image before anything is erased, then erase and write the image bank by bank
// in verified 128-byte blocks, with the percentage and the progress banner on the screen, and
// read everything written back once more; at the end the new identity, the checksum of everything
// written, the drive out of download mode and the reboot notice. Every failure ends the run through
// fatal_error.

#include <cstdint>
#include <string>

#include "app/drive_job.hpp"
#include "app/drive_session.hpp"
#include "app/run_logger.hpp"
#include "app/run_record.hpp"
#include "app/write_question.hpp"
#include "atapi/drive_discovery.hpp"
#include "atapi/task_file.hpp"
#include "flash/chip_identification.hpp"
#include "flash/flash_writer.hpp"
#include "flash/written_blocks.hpp"
#include "image/hex_reader.hpp"
#include "pciide/drive_timing.hpp"
#include "platform/machine.hpp"
#include "run/fatal_error.hpp"
#include "run/resource_slots.hpp"
#include "run/run_handover.hpp"
#include "screen/progress_display.hpp"
#include "screen/screen.hpp"

namespace odflash {

// Failed program or verify attempts on one block before the run gives up: six attempts in all.
inline constexpr std::uint8_t BLOCK_RETRIES = 5;

class UpdateRun : public DriveJob {
  public:
    UpdateRun(Machine& machine, const RunPolicy& policy, Screen& screen, TaskFile& task_file,
              DriveDiscovery& discovery, ChipIdentification& chip_identification,
              DriveTiming& drive_timing, FlashWriter& flash_writer, HexReader& hex_reader,
              ResourceSlots& slots, FatalErrorReporter& fatal_error_reporter, RunRecord& run_record,
              RunLogger& run_logger);
    UpdateRun(const UpdateRun&) = delete;
    UpdateRun& operator=(const UpdateRun&) = delete;

    [[noreturn]] void run(const std::string& image_name) override;
    [[noreturn]] void run_out_of_memory() override;

    // Whether the run asks before its first erase (where the policy asks at all): --yes gives
    // the answer in advance.
    bool write_consented = false;

    // Flash address of the current bank: 0 for the first, 10000h more for each further bank.
    std::uint32_t bank_base = 0;
    // Sum modulo 65536 of every image byte written in the run.
    std::uint16_t firmware_checksum = 0;

  private:
    void open_image(const std::string& image_name);
    ImageCheck check_image();
    // The question before the first erase; comes back only when the answer is to write.
    void ask_before_writing(const std::string& image_name, const ImageCheck& check);
    // The next bank from the image file, as the read-through found it; a bank that reads
    // otherwise ends the run.
    BankRead load_checked_bank();
    void write_bank(std::uint32_t& block_address);
    void write_block(std::uint32_t block_address);
    void show_progress(std::uint32_t block_address);
    // Every block written, read back once more after the last bank, by read cycles only; a
    // block that no longer holds what was written ends the run with the verify error, download
    // mode left first.
    void read_back_written();
    void show_new_identity();
    // The failures met before the first erase with the drive out of download mode again, so
    // that it runs its old firmware untouched; the timing stays as identification left it.
    [[noreturn]] void refuse_before_erase(ErrorCode code);

    Machine& machine_;
    const RunPolicy& policy_;
    Screen& screen_;
    TaskFile& task_file_;
    ChipIdentification& chip_identification_;
    FlashWriter& flash_writer_;
    HexReader& hex_reader_;
    ResourceSlots& slots_;
    FatalErrorReporter& fatal_error_reporter_;
    ProgressDisplay progress_;
    DriveSession session_;
    RunRecord& run_record_;
    RunLogger& run_logger_;
    // Set just before the first erase command: from there on the drive stays in download mode
    // on a failure, its flash no longer what it was.
    bool flash_changing_ = false;
    WrittenBlocks written_blocks_;
};

}  // namespace odflash
