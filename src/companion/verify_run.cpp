#include "companion/verify_run.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "companion/image_load.hpp"
#include "image/image_bank.hpp"
#include "platform/flash_banks.hpp"

namespace odflash {

void VerifyRun::run(const std::string& image_name) {
    // The image first, whole, before the drive is touched: an image that cannot be read is no
    // reason to take the drive into download mode.
    parts_.slots.image_file = parts_.machine.open_text_file(image_name);
    if (parts_.slots.image_file == nullptr) {
        raise_fatal_error(parts_.fatal_error_report, ErrorCode::OpenInputFile);
    }
    parts_.image_failures.set_handler([this](ErrorCode code) {
        const TextFile* file = parts_.slots.image_file;
        const bool medium_failed = file != nullptr && file->read_failed();
        return code == ErrorCode::InputFormat && medium_failed ? ErrorCode::ReadInputFile : code;
    });
    const LoadedImage image = load_whole_image(parts_.hex_reader, parts_.image_failures);
    parts_.slots.close_image_file(parts_.machine);

    parts_.progress.blank_progress_area();
    parts_.session.find_drive_in_download_mode();
    parts_.session.identify_chip();
    const PartFacts facts = part_facts(parts_.chip_identification);
    parts_.show_part_line(facts);
    // As the update: a bank at or above the part's size would land on the start of the chip.
    const std::uint64_t last_bank_base = std::uint64_t{BANK_BYTES} * (image.bank_count - 1);
    if (last_bank_base >= parts_.chip_identification.chip().chip_size) {
        parts_.session.leave_download_mode_and_fail(ErrorCode::FlashTooSmall);
    }

    parts_.each_block_with_progress(
        static_cast<std::uint32_t>(image.bytes.size()), [&](std::uint32_t address) {
            compare_block(address, std::span(image.bytes).subspan(address, READ_BLOCK_BYTES));
        });
    parts_.session.leave_download_mode();

    if (first_difference_) {
        report_differences(image.bytes);
    }
    parts_.progress.show_checksum(image_checksum(image.bytes));
    parts_.show_notice(">>> The drive was not changed. Its flash equals the image. <<<");
    parts_.finish();
}

void VerifyRun::compare_block(std::uint32_t address, std::span<const std::uint8_t> image_block) {
    std::array<std::uint8_t, READ_BLOCK_BYTES> flash{};
    if (!reader_.read_once(address, flash)) {
        parts_.session.leave_download_mode_and_fail(ErrorCode::ReadFlash);
    }
    if (std::equal(flash.begin(), flash.end(), image_block.begin())) {
        return;
    }
    // A difference counts only once the flash reads the same twice.
    if (reader_.read_stable(address, flash) != BlockRead::Stable) {
        parts_.session.leave_download_mode_and_fail(ErrorCode::ReadFlash);
    }
    for (std::size_t k = 0; k < flash.size(); ++k) {
        if (flash[k] == image_block[k]) {
            continue;
        }
        ++differing_bytes_;
        if (!first_difference_) {
            first_difference_ =
                FlashDifference{address + static_cast<std::uint32_t>(k), flash[k], image_block[k]};
        }
    }
}

void VerifyRun::report_differences(std::span<const std::uint8_t>) {
    const FlashDifference& first = *first_difference_;
    const unsigned bank = first.address / BANK_BYTES;
    const unsigned offset = first.address % BANK_BYTES;
    char heading[64];
    std::snprintf(heading, sizeof heading, "First difference: bank %u, address %04Xh (%05Xh)", bank,
                  offset, first.address);
    char bytes[64];
    std::snprintf(bytes, sizeof bytes, "flash %02Xh, image %02Xh; %u bytes differ in all",
                  first.flash, first.image, differing_bytes_);
    parts_.screen.put_info_text(FINDINGS_COLUMN, FINDINGS_FIRST_ROW + 1, heading);
    parts_.screen.put_info_text(FINDINGS_COLUMN, FINDINGS_FIRST_ROW + 2, bytes);
    char detail[64];
    std::snprintf(detail, sizeof detail, "bank %u %04Xh: %02Xh/%02Xh, %u differ", bank, offset,
                  first.flash, first.image, differing_bytes_);
    parts_.fatal_error_report.set_detail(detail);
    raise_fatal_error(parts_.fatal_error_report, ErrorCode::VerifyFlash);
}

}  // namespace odflash
