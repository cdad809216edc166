#include "companion/backup_run.hpp"

#include <algorithm>

#include "companion/image_load.hpp"
#include "image/hex_writer.hpp"
#include "image/image_bank.hpp"
#include "platform/flash_banks.hpp"

namespace odflash {

void BackupRun::run(const std::string& image_name) {
    // An existing file is the user's, perhaps the only copy of a drive's firmware: refused
    // before the drive is touched.
    // So is a name whose folder is not there: better said now than after the whole part is read.
    const std::size_t folder_end = image_name.find_last_of("/\\");
    const bool folder_missing = folder_end != std::string::npos && folder_end != 0 &&
                                !parts_.machine.file_exists(image_name.substr(0, folder_end));
    if (parts_.machine.file_exists(image_name) || folder_missing) {
        raise_fatal_error(parts_.fatal_error_report, ErrorCode::OpenOutputFile);
    }
    parts_.progress.blank_progress_area();
    parts_.session.find_drive_in_download_mode();
    parts_.session.identify_chip();
    const PartFacts facts = part_facts(parts_.chip_identification);
    parts_.show_part_line(facts);

    const std::vector<std::uint8_t> part = read_part(facts.part_bytes);
    // The drive's part is done with: the rest is the host's disk.
    parts_.session.leave_download_mode();

    // The file holds what the update writes back: bytes above the table's size of the part are
    // never written by it, and an image reaching there would be refused.
    const std::span<const std::uint8_t> image(part.data(), facts.update_bytes);
    write_backup(image_name, image);

    parts_.progress.show_checksum(image_checksum(image));
    parts_.show_notice(">>> The drive was not changed. The backup is complete. <<<");
    parts_.finish();
}

std::vector<std::uint8_t> BackupRun::read_part(std::uint32_t part_bytes) {
    std::vector<std::uint8_t> part(part_bytes);
    parts_.each_block_with_progress(part_bytes, [&](std::uint32_t address) {
        const std::span<std::uint8_t, READ_BLOCK_BYTES> block(part.data() + address,
                                                              READ_BLOCK_BYTES);
        if (reader_.read_stable(address, block) != BlockRead::Stable) {
            parts_.session.leave_download_mode_and_fail(ErrorCode::ReadFlash);
        }
    });
    return part;
}

void BackupRun::write_backup(const std::string& image_name, std::span<const std::uint8_t> image) {
    write_temporary(image_name, image);
    read_back(image);
    if (!parts_.machine.rename_file(temporary_name_, image_name)) {
        // Someone made the file meanwhile: it stays theirs.
        fail_writing(parts_.machine.file_exists(image_name) ? ErrorCode::OpenOutputFile
                                                            : ErrorCode::WriteOutputFile);
    }
}

void BackupRun::write_temporary(const std::string& image_name,
                                std::span<const std::uint8_t> image) {
    Machine& machine = parts_.machine;
    OutputFile* file = nullptr;
    for (int candidate = 0; candidate < TEMPORARY_NAMES && file == nullptr; ++candidate) {
        temporary_name_ = image_name + ".PART" + (candidate == 0 ? "" : std::to_string(candidate));
        file = machine.create_output_file(temporary_name_);
    }
    if (file == nullptr) {
        temporary_name_.clear();
        raise_fatal_error(parts_.fatal_error_report, ErrorCode::OpenOutputFile);
    }
    const std::string text = write_banked_hex(image, HexLayout{});
    bool written = true;
    for (std::size_t at = 0; written && at < text.size(); at += BACKUP_WRITE_PIECE) {
        const std::size_t piece = std::min(BACKUP_WRITE_PIECE, text.size() - at);
        written =
            file->write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + at, piece));
    }
    written = written && file->flush_to_disk();
    if (!machine.close_output_file(file) || !written) {
        fail_writing(ErrorCode::WriteOutputFile);
    }
}

void BackupRun::read_back(std::span<const std::uint8_t> image) {
    // What the update will read, read as the update reads it.
    parts_.image_failures.set_handler([this](ErrorCode) -> ErrorCode {
        parts_.machine.remove_file(temporary_name_);
        return ErrorCode::WriteOutputFile;
    });
    parts_.slots.image_file = parts_.machine.open_text_file(temporary_name_);
    if (parts_.slots.image_file == nullptr) {
        fail_writing(ErrorCode::WriteOutputFile);
    }
    const LoadedImage read = load_whole_image(parts_.hex_reader, parts_.image_failures);
    parts_.slots.close_image_file(parts_.machine);
    parts_.image_failures.set_handler({});
    if (!std::equal(read.bytes.begin(), read.bytes.end(), image.begin(), image.end()) ||
        read.bank_count * BANK_BYTES != image.size()) {
        fail_writing(ErrorCode::WriteOutputFile);
    }
}

void BackupRun::fail_writing(ErrorCode code) {
    parts_.slots.close_image_file(parts_.machine);
    parts_.machine.remove_file(temporary_name_);
    raise_fatal_error(parts_.fatal_error_report, code);
}

}  // namespace odflash
