#include "app/update_run.hpp"

#include <string_view>

#include "run/flash_banks.hpp"
#include "screen/screen_places.hpp"

namespace odflash {

namespace {

// What the update's checksum will come to: every byte of every bank, 00h where no record wrote.
std::uint16_t image_checksum_of(const ImageCheck& check) {
    std::uint32_t sum = 0;
    for (const BankFacts& bank : check.banks) sum += bank.checksum;
    return static_cast<std::uint16_t>(sum);
}

std::optional<std::string> revision_announced(const ImageCheck& check) {
    if (!check.identity) return std::nullopt;
    DriveIdentity announced{};
    announced.take_inquiry_texts(*check.identity);
    return std::string(announced.revision_text());
}

}  // namespace

UpdateRun::UpdateRun(Machine& machine, const RunPolicy& policy, Screen& screen, TaskFile& task_file,
                     DriveDiscovery& discovery, ChipIdentification& chip_identification,
                     DriveTiming& drive_timing, FlashWriter& flash_writer, HexReader& hex_reader,
                     ResourceSlots& slots, FatalErrorReporter& fatal_error_reporter,
                     RunRecord& run_record, RunLogger& run_logger)
    : machine_(machine),
      policy_(policy),
      screen_(screen),
      task_file_(task_file),
      chip_identification_(chip_identification),
      flash_writer_(flash_writer),
      hex_reader_(hex_reader),
      slots_(slots),
      fatal_error_reporter_(fatal_error_reporter),
      progress_(machine, screen),
      session_(task_file, discovery, chip_identification, drive_timing, fatal_error_reporter,
               &run_record),
      run_record_(run_record),
      run_logger_(run_logger) {}

void UpdateRun::run(const std::string& image_name) {
    bank_base = 0;  // the first bank goes to flash address 0
    session_.find_drive_in_download_mode();
    session_.identify_chip();

    progress_.blank_progress_area();

    open_image(image_name);
    // Nothing is erased until the whole image has been read and found sound and every bank of
    // it has a place on the chip.
    const ImageCheck check = check_image();
    // The blocks every bank is read into, held from here: once the flash is changed, running out
    // of memory can no longer end the run.
    if (const std::optional<ErrorCode> fault = hex_reader_.hold_bank_blocks()) {
        refuse_before_erase(*fault);
    }
    const std::uint16_t checksum = image_checksum_of(check);
    run_logger_.image_checksum(checksum);
    if (!write_consented && policy_.asks_before_writing) {
        ask_before_writing(image_name, check);
    }
    // Each bank is read, and found to be the bank the read-through checked, before its erase: a
    // file changed since, or a medium that fails now, costs no bank its content. The first is
    // read before the run says it starts, and a failure there is one before the first erase:
    // no update begun, the drive out of download mode.
    run_record_.reading(bank_base);
    const HexReader::BankOutcome first = hex_reader_.load_hex_bank_or_fault();
    if (first.fault) refuse_before_erase(*first.fault);
    if (first.result == BankRead::BadRecord) refuse_before_erase(ErrorCode::InputFormat);
    BankRead result = first.result;
    run_logger_.update_starting(checksum, revision_announced(check));

    flash_writer_.start_run();
    flash_changing_ = true;
    std::uint32_t block_address = bank_base;
    firmware_checksum = 0;
    written_blocks_.start(block_address);
    for (;;) {
        run_record_.erasing(bank_base);
        if (flash_writer_.erase_bank(bank_base) == FlashStep::Failed) {
            raise_fatal_error(fatal_error_reporter_, ErrorCode::EraseFlash);
        }
        run_record_.erased();
        write_bank(block_address);
        if (result == BankRead::EndOfFile) {
            slots_.release_bank_buffers();
            break;
        }
        bank_base += BANK_BYTES;
        progress_.bank_done(bank_base / BANK_BYTES - 1);
        run_record_.reading(bank_base);
        result = load_checked_bank();
    }
    read_back_written();

    show_new_identity();
    progress_.show_checksum(firmware_checksum);
    slots_.close_image_file();
    run_record_.written();

    session_.leave_download_mode();
    screen_.show_reboot_notice();
    machine_.console_goto(SUCCESS_PROMPT_PLACE.column, SUCCESS_PROMPT_PLACE.row);
    machine_.console_set_cursor_shape(CURSOR_NORMAL);
    run_record_.run_ending(std::nullopt);
    end_process(machine_, 0);
}

void UpdateRun::open_image(const std::string& image_name) {
    slots_.image_file = machine_.files().open_text_file(image_name);
    if (slots_.image_file == nullptr) {
        refuse_before_erase(ErrorCode::OpenInputFile);
    }
}

ImageCheck UpdateRun::check_image() {
    const ImageCheck check = hex_reader_.read_image_through();
    if (check.failure) {
        refuse_before_erase(*check.failure);
    }
    run_record_.image_checked(check.bank_count);
    // A generated sample fills the flash with a pattern: only the simulated drive takes it.
    if (check.sample_mark && !policy_.takes_sample_images) {
        run_record_.image_refused(ImageRefusal::GeneratedSample);
        refuse_before_erase(ErrorCode::UnsuitableModel);
    }
    // The drive reports the product of the identity block it finds in its flash; one that fails
    // the model test would lock the tool out of the drive at every later run.
    if (check.identity) {
        DriveIdentity announced{};
        announced.take_inquiry_texts(*check.identity);
        if (!model_test_passes(announced.product_text(), task_file_.after_identity().product_text(),
                               task_file_.alternate_model_text())) {
            run_record_.image_refused(ImageRefusal::OtherModel,
                                      std::string(announced.product_text()));
            refuse_before_erase(ErrorCode::UnsuitableModel);
        }
    }
    // Bank n goes to bank_base + n * 10000h; one at or above the chip's size would wrap onto
    // the start of the chip and overwrite a bank written before it.
    const std::uint64_t last_bank_base =
        std::uint64_t{bank_base} + std::uint64_t{BANK_BYTES} * (check.bank_count - 1);
    if (check.bank_count == 0 || last_bank_base >= chip_identification_.chip().chip_size) {
        refuse_before_erase(ErrorCode::FlashTooSmall);
    }
    // The bank-by-bank read goes through the same open file again from its first byte, never
    // through its name: a file removed or renamed meanwhile is still the one checked, and one
    // changed in place is met bank by bank before anything of it is written. A file that cannot
    // go back to its start is a read of the medium that failed.
    if (!hex_reader_.rewind_image_file()) {
        refuse_before_erase(ErrorCode::ReadInputFile);
    }
    return check;
}

void UpdateRun::ask_before_writing(const std::string& image_name, const ImageCheck& check) {
    WriteFacts facts;
    facts.image_name = image_name;
    facts.bank_count = check.bank_count;
    facts.checksum = image_checksum_of(check);
    facts.banks = check.banks;
    if (chip_identification_.chip_index != UNKNOWN_CHIP_INDEX) {
        facts.part_name = chip_identification_.chip().chip_name;
    }
    if (run_record_.drive_identified()) {
        facts.before_revision = std::string(task_file_.before_identity().revision_text());
    }
    facts.after_revision = revision_announced(check);
    const WriteAnswer answer = WriteQuestion(machine_, screen_).ask(facts);
    if (answer == WriteAnswer::Write) return;
    slots_.release_all();
    session_.leave_download_mode();
    run_record_.not_written(answer);
    machine_.console_goto(FAILURE_PROMPT_PLACE.column, FAILURE_PROMPT_PLACE.row);
    machine_.console_set_cursor_shape(CURSOR_NORMAL);
    run_record_.run_ending(std::nullopt);
    end_process(machine_, exit_status_of(answer));
}

BankRead UpdateRun::load_checked_bank() {
    const BankRead result = hex_reader_.load_hex_bank();
    if (result != BankRead::EndOfFile && result != BankRead::EndOfBank) {
        raise_fatal_error(fatal_error_reporter_, ErrorCode::InputFormat);
    }
    return result;
}

void UpdateRun::write_bank(std::uint32_t& block_address) {
    ImageBank& bank = hex_reader_.bank;
    bank.rewind();
    progress_.start_bank(UPDATING_LINE.view());
    while (block_address - bank_base < bank.bank_length()) {
        write_block(block_address);
        block_address += BLOCK_BYTES;
        bank.advance();
        show_progress(block_address);
        firmware_checksum =
            static_cast<std::uint16_t>(firmware_checksum + flash_writer_.block_checksum);
    }
}

void UpdateRun::write_block(std::uint32_t block_address) {
    // Program and verify failures count against the same retries.
    const auto image_block = hex_reader_.bank.block_at_cursor();
    run_record_.writing(block_address);
    std::uint8_t failed_attempts = 0;
    for (;;) {
        if (flash_writer_.program_block(block_address, image_block) == FlashStep::Failed) {
            if (failed_attempts >= BLOCK_RETRIES) {
                raise_fatal_error(fatal_error_reporter_, ErrorCode::WriteFlash);
            }
            ++failed_attempts;
            continue;
        }
        if (flash_writer_.verify_block(block_address, image_block) == BlockCheck::Matches) {
            written_blocks_.add(image_block);
            return;
        }
        if (failed_attempts >= BLOCK_RETRIES) {
            raise_fatal_error(fatal_error_reporter_, ErrorCode::VerifyFlash);
        }
        ++failed_attempts;
    }
}

void UpdateRun::show_progress(std::uint32_t block_address) {
    const ImageBank& bank = hex_reader_.bank;
    const auto percentage =
        static_cast<std::uint16_t>(((block_address - bank_base) * 100) / bank.bank_length());
    progress_.show_percentage(percentage);
}

void UpdateRun::read_back_written() {
    const std::uint32_t blocks = written_blocks_.block_count();
    // The job's line over the last bank's, its "100%" cleared.
    progress_.start_bank(VERIFYING_LINE.view());
    progress_.show_percentage(0);
    for (std::uint32_t index = 0; index < blocks; ++index) {
        if (!written_blocks_.reads_back(flash_writer_.flash_bus(), index)) {
            run_record_.read_back_differs(written_blocks_.address_of(index));
            session_.leave_download_mode_and_fail(ErrorCode::VerifyFlash);
        }
        progress_.show_percentage(static_cast<std::uint16_t>((index + 1) * 100 / blocks));
    }
}

void UpdateRun::show_new_identity() {
    // The image's identity block is INQUIRY data, as the new firmware will answer it.
    task_file_.take_after_identity(hex_reader_.image_identity);
    const DriveIdentity& after = task_file_.after_identity();
    // VENDOR and MODEL showed the drive's own identity; now they show the new firmware's.
    screen_.put_title_text(VENDOR_PLACE.column, VENDOR_PLACE.row, after.vendor_text());
    screen_.put_title_text(MODEL_PLACE.column, MODEL_PLACE.row, after.product_text());
    screen_.put_title_text(REVISION_AFTER_PLACE.column, REVISION_AFTER_PLACE.row,
                           after.revision_text());
}

void UpdateRun::run_out_of_memory() {
    if (session_.in_download_mode() && !flash_changing_) {
        refuse_before_erase(ErrorCode::AllocateMemory);
    }
    raise_fatal_error(fatal_error_reporter_, ErrorCode::AllocateMemory);
}

void UpdateRun::refuse_before_erase(ErrorCode code) {
    session_.leave_download_mode_and_fail(code, TimingOnLeaving::KeptSlowed);
}

}  // namespace odflash
