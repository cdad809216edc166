#pragma once
// odflash-backup NAME [position]: every byte the drive's flash part holds, read twice and
// compared block by block, written as NAME.HEX in the banked form the update takes and writes
// back unchanged. The file is written under a temporary name in the same folder, flushed to the
// disk, read back through the update's reader and compared with what the flash gave, and only
// then renamed into place: a failed write leaves no file behind, and an existing file is never
// touched.

#include <cstdint>
#include <string>
#include <vector>

#include "app/drive_job.hpp"
#include "companion/companion_parts.hpp"
#include "companion/stable_flash_read.hpp"

namespace odflash {

// Bytes of the text handed to the file in one write.
inline constexpr std::size_t BACKUP_WRITE_PIECE = 0x4000;
// Temporary names tried beside NAME.HEX: NAME.HEX.PART, NAME.HEX.PART1 ... NAME.HEX.PART9, so
// that a piece left by a run that was cut short is never overwritten or taken for a backup.
inline constexpr int TEMPORARY_NAMES = 10;

class BackupRun final : public DriveJob {
  public:
    explicit BackupRun(CompanionParts& parts) : parts_(parts), reader_(parts.flash_bus) {}

    [[noreturn]] void run(const std::string& image_name) override;
    [[noreturn]] void run_out_of_memory() override {
        parts_.session.fail(ErrorCode::AllocateMemory);
    }

    const StableFlashReader& flash_reader() const { return reader_; }

  private:
    // A name the backup cannot be written under is refused before the drive is touched.
    void refuse_unwritable(const std::string& image_name);
    OutputFileHandle create_temporary(const std::string& image_name);
    std::vector<std::uint8_t> read_part(std::uint32_t part_bytes);
    void written_wrong();
    void write_backup(const std::string& image_name, std::span<const std::uint8_t> image);
    void write_temporary(const std::string& image_name, std::span<const std::uint8_t> image);
    void read_back(std::span<const std::uint8_t> image);
    [[noreturn]] void fail_writing(ErrorCode code);

    CompanionParts& parts_;
    StableFlashReader reader_;
    std::string temporary_name_;
};

}  // namespace odflash
