/*
 * Wires the subsystems that the jobs share and carries out the steps they have in common. A job
 * finds the drive first, may show its part line, puts a closing notice over the power warning and
 * ends the process through finish(). The checksum stands apart and needs no drive.
 */
#include "companion/companion_parts.hpp"

#include <numeric>

#include "platform/text_screen.hpp"
#include "screen/main_screen.hpp"
#include "screen/screen_places.hpp"

namespace odflash {

namespace {

// The notice is padded to the power warning's full width, so that no letter of the warning stays
// beside a shorter text.
constexpr std::size_t NOTICE_WIDTH = main_screen_text::POWER_WARNING.size();
// As wide as the vendor field; the revision field has the room to its frame.
constexpr std::string_view NOT_READ = "not read";

}  // namespace

// The base is built before the members, so the session can be handed its subsystems and run
// record. The HEX reader gets image_failures, not fatal_error_report, so that a job's handler sees
// its errors first.
CompanionParts::CompanionParts(Machine& machine_in, RunHandover& handover_in,
                               const CompanionTexts& texts_in)
    : DriveSubsystems(machine_in, handover_in, texts_in.banner, RunOutcomeRecording::Kept,
                      texts_in.program),
      texts(texts_in),
      session(task_file, drive_discovery, chip_identification, drive_timing, fatal_error_report,
              &run_record),
      progress(machine, screen),
      image_failures(fatal_error_report),
      hex_reader(machine, slots, image_failures) {}

void CompanionParts::find_drive() {
    session.find_drive_in_download_mode();
    if (run_record.identity_unread()) {
        screen.put_title_text(VENDOR_PLACE.column, VENDOR_PLACE.row, NOT_READ);
        // Padded with blanks to 16 characters, the length of the INQUIRY product field.
        screen.put_title_text(MODEL_PLACE.column, MODEL_PLACE.row, "not read        ");
        screen.put_title_text(REVISION_BEFORE_PLACE.column, REVISION_BEFORE_PLACE.row, NOT_READ);
    }
}

void CompanionParts::show_part_line(const PartFacts& facts) {
    std::string line = "Flash part : ";
    if (facts.known) {
        line += std::string(facts.name) + ", " + kib_text(facts.part_bytes);
    } else {
        // Five characters and the terminator fit: codes of 1Fh print as "001Fh".
        char codes[8];
        std::snprintf(codes, sizeof codes, "%04Xh", facts.codes);
        line += "NOT IDENTIFIED (ID " + std::string(codes) + "), taken as " +
                kib_text(facts.part_bytes);
    }
    screen.put_info_text(FINDINGS_COLUMN, FINDINGS_FIRST_ROW, line);
}

void CompanionParts::show_notice(std::string_view text) {
    // A longer text is cut at the right; when the spare room is odd, the extra blank goes to the
    // right.
    const std::size_t shown = std::min(text.size(), NOTICE_WIDTH);
    const std::size_t left = (NOTICE_WIDTH - shown) / 2;
    std::string line(NOTICE_WIDTH, ' ');
    line.replace(left, shown, text.substr(0, shown));
    screen.put_message_text(REBOOT_NOTICE_LINE.column, REBOOT_NOTICE_LINE.row, line);
}

void CompanionParts::finish() {
    machine.console_goto(SUCCESS_PROMPT_PLACE.column, SUCCESS_PROMPT_PLACE.row);
    machine.console_set_cursor_shape(CURSOR_NORMAL);
    run_record.run_ending(std::nullopt);
    end_process(machine, 0);
}

// The 32-bit sum may wrap without harm, since 65536 divides its range. 258 bytes of FFh sum to
// 65790, which gives 254.
std::uint16_t image_checksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (const std::uint8_t byte : bytes) sum += byte;
    return static_cast<std::uint16_t>(sum);
}

}  // namespace odflash
