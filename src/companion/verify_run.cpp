/*
 * Compares the flash with an image held in memory and ends either with success or with a verify
 * error. The image is loaded and the drive identified before the blocks are compared one by one,
 * while compare_block() counts the differing bytes and keeps the first. The verdict waits until
 * the drive has left download mode. A block that cannot be read ends the run at once.
 */
#include "companion/verify_run.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "companion/image_load.hpp"
#include "image/image_bank.hpp"
#include "run/flash_banks.hpp"

namespace odflash {

void VerifyRun::run(const std::string& image_name) {
    // The image first, whole, before the drive is touched: an image that cannot be read is no
    // reason to take the drive into download mode.
    image_name_ = image_name;
    parts_.slots.image_file = parts_.machine.files().open_text_file(image_name);
    if (parts_.slots.image_file == nullptr) {
        raise_fatal_error(parts_.fatal_error_report, ErrorCode::OpenInputFile);
    }
    // Must be set before the load, because the reader's errors and those of load_whole_image()
    // both pass through it. A lack of memory keeps its code; a format error becomes a read error
    // if the medium failed, since a file cut short by the disk looks malformed.
    parts_.image_failures.set_handler([this](ErrorCode code) {
        const TextFile* file = parts_.slots.image_file.get();
        const bool medium_failed = file != nullptr && file->read_failed();
        if (code == ErrorCode::InputFormat && medium_failed) {
            parts_.run_record.failing_because(
                "the medium failed while " + image_name_ + " was read",
                "copy the image to another disk and run " + parts_.run_record.run_again() +
                    " again");
            return ErrorCode::ReadInputFile;
        }
        return code;
    });
    const LoadedImage image = load_whole_image(parts_.hex_reader, parts_.image_failures);
    // The bytes are in memory now, so the file need not stay open while the drive is read.
    parts_.slots.close_image_file();
    parts_.run_record.image_checked(image.bank_count);

    parts_.progress.blank_progress_area();
    parts_.find_drive();
    parts_.session.identify_chip();
    const PartFacts facts = part_facts(parts_.chip_identification);
    parts_.show_part_line(facts);
    // As the update: a bank at or above the part's size would land on the start of the chip.
    const std::uint64_t last_bank_base = std::uint64_t{BANK_BYTES} * (image.bank_count - 1);
    if (last_bank_base >= parts_.chip_identification.chip().chip_size) {
        parts_.session.leave_download_mode_and_fail(ErrorCode::FlashTooSmall);
    }

    // The kept bytes are whole banks, so each block's subspan lies inside the image.
    parts_.each_block_with_progress(
        static_cast<std::uint32_t>(image.bytes.size()), [&](std::uint32_t address) {
            compare_block(address, std::span(image.bytes).subspan(address, READ_BLOCK_BYTES));
        });
    // Done before the verdict, because report_differences() raises its error directly and does not
    // leave download mode itself.
    parts_.session.leave_download_mode();

    parts_.run_logger.image_checksum(image_checksum(image.bytes));
    // This call ends the run, so the lines after it are reached only when no byte differed.
    if (first_difference_) {
        report_differences(image.bytes);
    }
    parts_.progress.show_checksum(image_checksum(image.bytes));
    parts_.show_notice(">>> The drive was not changed. Its flash equals the image. <<<");
    parts_.run_record.finished_with("the flash of " + parts_.run_record.drive_and_part_text() +
                                        " equals " + image_name + ", all " +
                                        kib_text(static_cast<std::uint32_t>(image.bytes.size())),
                                    "nothing to do");
    parts_.finish();
}

// One plain read settles a block that matches, which keeps the usual case fast. The slower
// repeated reading is spent only on blocks that seem to differ.
void VerifyRun::compare_block(std::uint32_t address, std::span<const std::uint8_t> image_block) {
    std::array<std::uint8_t, READ_BLOCK_BYTES> flash{};
    if (!reader_.read_once(address, flash)) {
        fail_reading(BlockRead::BusFailed, address);
    }
    if (std::equal(flash.begin(), flash.end(), image_block.begin())) {
        return;
    }
    // A difference counts only once the flash reads the same twice.
    if (const BlockRead read = reader_.read_stable(address, flash); read != BlockRead::Stable) {
        fail_reading(read, address);
    }
    // The buffer now holds the stable bytes, not those of the first read. If that read had caught
    // a flipped bit, the block may match after all and adds nothing to the count.
    for (std::size_t k = 0; k < flash.size(); ++k) {
        if (flash[k] == image_block[k]) {
            continue;
        }
        ++differing_bytes_;
        // Blocks and bytes are visited in ascending order, so the first one stored is also the
        // lowest. Byte 5 of the block at 01F80h is kept as 01F85h.
        if (!first_difference_) {
            first_difference_ =
                FlashDifference{address + static_cast<std::uint32_t>(k), flash[k], image_block[k]};
        }
    }
}

// The cause and the detail are set first, since the last call ends the run. Download mode is still
// active here, so it has to be left on the way out.
void VerifyRun::fail_reading(BlockRead read, std::uint32_t address) {
    parts_.run_record.failing_because(
        flash_read_failure(read, address),
        "power the PC off and on, then run " + parts_.run_record.run_again() + " again");
    parts_.fatal_error_report.set_detail(std::string(flash_read_detail(read)));
    parts_.session.leave_download_mode_and_fail(ErrorCode::ReadFlash);
}

void VerifyRun::report_differences(std::span<const std::uint8_t>) {
    // The caller has checked that a first difference exists; without one this would be undefined.
    const FlashDifference& first = *first_difference_;
    // Address 12345h becomes bank 1, offset 2345h, and the heading shows both forms.
    const unsigned bank = first.address / BANK_BYTES;
    const unsigned offset = first.address % BANK_BYTES;
    char heading[64];
    std::snprintf(heading, sizeof heading, "First difference: bank %u, address %04Xh (%05Xh)", bank,
                  offset, first.address);
    char bytes[64];
    // The temporary string behind c_str() lives until the end of this statement, long enough for
    // snprintf.
    std::snprintf(bytes, sizeof bytes, "flash %02Xh, image %02Xh; %s %s in all", first.flash,
                  first.image, byte_count_text(differing_bytes_).c_str(),
                  differing_bytes_ == 1 ? "differs" : "differ");
    parts_.screen.put_info_text(FINDINGS_COLUMN, FINDINGS_FIRST_ROW + 1, heading);
    parts_.screen.put_info_text(FINDINGS_COLUMN, FINDINGS_FIRST_ROW + 2, bytes);
    char detail[64];
    // The pair is flash first, then image: "bank 1 2345h: FFh/00h, 3 differ".
    std::snprintf(detail, sizeof detail, "bank %u %04Xh: %02Xh/%02Xh, %u differ", bank, offset,
                  first.flash, first.image, differing_bytes_);
    parts_.fatal_error_report.set_detail(detail);
    char where[96];
    std::snprintf(where, sizeof where,
                  "; the first at bank %u, address %04Xh (%05Xh): flash %02Xh, image %02Xh", bank,
                  offset, first.address, first.flash, first.image);
    parts_.run_record.failing_because(
        "the flash of " + parts_.run_record.drive_and_part_text() + " differs from " + image_name_ +
            " in " + byte_count_text(differing_bytes_) + where,
        "if " + image_name_ + " is the firmware you want, " +
            parts_.run_record.command_for(UPDATE_PROGRAM) + " writes it");
    // Raised without leaving download mode, which run() did before calling here.
    raise_fatal_error(parts_.fatal_error_report, ErrorCode::VerifyFlash);
}

}  // namespace odflash
