/*
 * Reads the flash part of the drive into memory, writes it as banked hex text under a temporary
 * name, checks that file through the image loader and renames it into place. The name is tested
 * before the drive is looked for, and the drive leaves download mode before the backup is written.
 * temporary_name_ ties the file steps together: create_temporary sets it, and the check, the
 * rename and the clean-up after a failure all act on it. Failures do not return to the caller;
 * they record a reason and end in a fatal error.
 */
#include "companion/backup_run.hpp"

#include <algorithm>

#include "companion/backup_identity.hpp"
#include "companion/image_load.hpp"
#include "companion/part_facts.hpp"
#include "image/hex_writer.hpp"
#include "image/image_bank.hpp"
#include "platform/ascii_text.hpp"
#include "run/flash_banks.hpp"

namespace odflash {

// The order matters: the chip must be identified before part_facts can give the sizes, and the
// sizes must be known before the read. update_bytes may not exceed part_bytes, because the image
// is a view into the part buffer, which has to outlive every use of it here.
void BackupRun::run(const std::string& image_name) {
    refuse_unwritable(image_name);
    parts_.progress.blank_progress_area();
    parts_.find_drive();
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

    parts_.run_logger.image_checksum(image_checksum(image));
    parts_.progress.show_checksum(image_checksum(image));
    // Whether the update, given the file, will find the identity the drive answered with.
    const BackupIdentity identity = find_backup_identity(image, parts_.task_file.inquiry_data());
    parts_.screen.put_info_text(FINDINGS_COLUMN, FINDINGS_FIRST_ROW + 3,
                                identity_screen_line(identity));
    parts_.show_notice(">>> The drive was not changed. The backup is complete. <<<");
    parts_.run_record.finished_with(
        image_name + " holds " + kib_text(static_cast<std::uint32_t>(image.size())) +
            " of the flash of " + parts_.run_record.drive_and_part_text() + "; " +
            identity_words(identity),
        "keep it; " + parts_.run_record.command_for(UPDATE_PROGRAM) + " writes it back");
    parts_.finish();
}

// Works on the complete file name, extension included. Each refusal stores its reason and advice
// in the run record before raising the error.
void BackupRun::refuse_unwritable(const std::string& image_name) {
    FileSystem& files = parts_.machine.files();
    RunRecord& record = parts_.run_record;
    // Typed as "old.hex", the name would become OLD.HEX.HEX.
    constexpr std::string_view DOUBLED = ".HEX.HEX";
    if (image_name.size() > DOUBLED.size() &&
        same_in_any_case(std::string_view(image_name).substr(image_name.size() - DOUBLED.size()),
                         DOUBLED)) {
        record.failing_because(
            "the extension was typed as part of the name: give the name without .HEX",
            "nothing was read or written");
        raise_fatal_error(parts_.fatal_error_report, ErrorCode::OpenOutputFile);
    }
    // An existing file is the user's, perhaps the only copy of a drive's firmware: refused
    // before the drive is touched.
    if (files.file_exists(image_name)) {
        record.failing_because(image_name + " exists, and a backup never replaces a file",
                               "give another NAME, or move " + image_name + " away first");
        raise_fatal_error(parts_.fatal_error_report, ErrorCode::OpenOutputFile);
    }
    // So is a folder that takes no new file: better found now, by making the temporary file
    // and taking it away again, than after the whole part was read.
    const std::size_t folder_end = image_name.find_last_of("/\\");
    // For "BK/OLD.HEX" the separator stands at 2, so "BK" is looked up. A bare name has no folder
    // to look up, and a separator at 0 would leave an empty folder name, so both skip the lookup.
    const bool folder_missing = folder_end != std::string::npos && folder_end != 0 &&
                                !files.file_exists(image_name.substr(0, folder_end));
    OutputFileHandle trial = folder_missing ? nullptr : create_temporary(image_name);
    if (!trial) {
        record.failing_because(
            "cannot make " + image_name + ": " + files.explain_uncreatable_file(image_name),
            "give a NAME in a folder that takes new files");
        raise_fatal_error(parts_.fatal_error_report, ErrorCode::OpenOutputFile);
    }
    // Closed before it is removed, and the name is forgotten: write_temporary picks one afresh
    // later, when other candidates may be taken.
    trial->close();
    files.remove_file(temporary_name_);
    temporary_name_.clear();
}

// Tries NAME.HEX.PART, then .PART1 up to .PART9, and stops at the first that can be created. On
// success temporary_name_ names the open file; when all ten fail it is empty and the handle is
// null.
OutputFileHandle BackupRun::create_temporary(const std::string& image_name) {
    OutputFileHandle file;
    for (int candidate = 0; candidate < TEMPORARY_NAMES && file == nullptr; ++candidate) {
        temporary_name_ = image_name + ".PART" + (candidate == 0 ? "" : std::to_string(candidate));
        file = parts_.machine.files().create_output_file(temporary_name_);
    }
    if (!file) {
        temporary_name_.clear();
    }
    return file;
}

// Each block is read straight into its place in the buffer, so part_bytes has to be a multiple of
// READ_BLOCK_BYTES or the last block would run past the end. The drive is still in download mode
// here, which is why a failed read goes through the session's leave-and-fail call rather than
// raising the error directly.
std::vector<std::uint8_t> BackupRun::read_part(std::uint32_t part_bytes) {
    std::vector<std::uint8_t> part(part_bytes);
    parts_.each_block_with_progress(part_bytes, [&](std::uint32_t address) {
        const std::span<std::uint8_t, READ_BLOCK_BYTES> block(part.data() + address,
                                                              READ_BLOCK_BYTES);
        const BlockRead read = reader_.read_stable(address, block);
        if (read != BlockRead::Stable) {
            parts_.run_record.failing_because(
                flash_read_failure(read, address),
                "power the PC off and on, then run " + parts_.run_record.run_again() + " again");
            parts_.fatal_error_report.set_detail(std::string(flash_read_detail(read)));
            parts_.session.leave_download_mode_and_fail(ErrorCode::ReadFlash);
        }
    });
    return part;
}

void BackupRun::write_backup(const std::string& image_name, std::span<const std::uint8_t> image) {
    write_temporary(image_name, image);
    read_back(image);
    // The rename comes only after the read-back has passed, so NAME.HEX never stands for an
    // unchecked file.
    if (!parts_.machine.files().rename_file(temporary_name_, image_name)) {
        // Someone made the file meanwhile: it stays theirs.
        const bool taken = parts_.machine.files().file_exists(image_name);
        if (taken) {
            parts_.run_record.failing_because(
                image_name + " appeared while the backup was written; it was left as it is",
                "give another NAME and run the backup again");
        }
        // OpenOutputFile keeps the reason just recorded; WriteOutputFile makes fail_writing record
        // the general one.
        fail_writing(taken ? ErrorCode::OpenOutputFile : ErrorCode::WriteOutputFile);
    }
}

void BackupRun::write_temporary(const std::string& image_name,
                                std::span<const std::uint8_t> image) {
    OutputFileHandle file = create_temporary(image_name);
    if (!file) {
        parts_.run_record.failing_because(
            "cannot make " + image_name + ": " +
                parts_.machine.files().explain_uncreatable_file(image_name),
            "give a NAME in a folder that takes new files");
        raise_fatal_error(parts_.fatal_error_report, ErrorCode::OpenOutputFile);
    }
    const std::string text = write_banked_hex(image, HexLayout{});
    bool written = true;
    // Stops at the first piece that fails. A text of 40000 bytes goes out as 16384, 16384 and
    // 7232.
    for (std::size_t at = 0; written && at < text.size(); at += BACKUP_WRITE_PIECE) {
        const std::size_t piece = std::min(BACKUP_WRITE_PIECE, text.size() - at);
        written =
            file->write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + at, piece));
    }
    written = written && file->flush_to_disk();
    // close is called first so that it runs even after a failed write; the file must be shut
    // before fail_writing removes it.
    if (!file->close() || !written) {
        fail_writing(ErrorCode::WriteOutputFile);
    }
}

// Loader errors other than a lack of memory are turned into WriteOutputFile, since to the user an
// unreadable backup is a failed write, not a bad input image.
void BackupRun::read_back(std::span<const std::uint8_t> image) {
    // What the update will read, read as the update reads it.
    parts_.image_failures.set_handler([this](ErrorCode code) -> ErrorCode {
        parts_.machine.files().remove_file(temporary_name_);
        if (code == ErrorCode::AllocateMemory) {
            // Not the file's fault: the memory to read it back with ran out.
            parts_.run_record.failing_because(
                "memory ran out for the 32 KiB blocks that read the backup back to check it; "
                "no file was left",
                "free memory and run " + parts_.run_record.run_again() + " again");
            return code;
        }
        written_wrong();
        return ErrorCode::WriteOutputFile;
    });
    parts_.slots.image_file = parts_.machine.files().open_text_file(temporary_name_);
    if (parts_.slots.image_file == nullptr) {
        fail_writing(ErrorCode::WriteOutputFile);
    }
    const LoadedImage read = load_whole_image(parts_.hex_reader, parts_.image_failures);
    parts_.slots.close_image_file();
    // The handler belongs to this check alone; left in place, it would treat a later image failure
    // as a bad backup.
    parts_.image_failures.set_handler({});
    // The four-iterator comparison also fails on unequal lengths. The bank count is checked as
    // well, so the image has to be a whole number of banks.
    if (!std::equal(read.bytes.begin(), read.bytes.end(), image.begin(), image.end()) ||
        read.bank_count * BANK_BYTES != image.size()) {
        fail_writing(ErrorCode::WriteOutputFile);
    }
}

void BackupRun::written_wrong() {
    parts_.run_record.failing_because(
        "the backup was not written whole or did not read back as the flash gave it (a full "
        "disk or a failing medium?); no file was left",
        "run " + parts_.run_record.run_again() + " again, on another disk if it fails again");
}

// The image file is closed before the temporary file is removed, because the read-back may still
// hold that same file open. Raising the error comes last, as nothing after it would run.
void BackupRun::fail_writing(ErrorCode code) {
    if (code == ErrorCode::WriteOutputFile) {
        written_wrong();
    }
    parts_.slots.close_image_file();
    parts_.machine.files().remove_file(temporary_name_);
    raise_fatal_error(parts_.fatal_error_report, code);
}

}  // namespace odflash
