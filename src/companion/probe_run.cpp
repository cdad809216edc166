/*
 * Finds the drive, identifies its flash part, leaves download mode and then reports from the facts
 * gathered. The screen gets the findings, the full banner and one notice; the run record gets what
 * was found and a suggested next step. The run then ends with finish(), so both must be complete
 * by then.
 */
#include "companion/probe_run.hpp"

#include <cstdio>

#include "companion/companion_kind.hpp"
#include "screen/progress_banner.hpp"
#include "screen/screen_places.hpp"

namespace odflash {

void ProbeRun::run(const std::string&) {
    parts_.progress.blank_progress_area();
    parts_.find_drive();
    parts_.session.identify_chip();
    const PartFacts facts = part_facts(parts_.chip_identification);
    // Nothing below reads the flash, so the drive is released before the results are shown.
    parts_.session.leave_download_mode();

    show_findings(facts);
    // The whole banner: the job is done.
    for (const ProgressBannerLine& line : PROGRESS_BANNER_LINES) {
        parts_.screen.put_info_text(BANNER_COLUMN, line.row, line.text);
    }
    const bool forced = parts_.run_record.taken_without_identification();
    const bool boot_code = parts_.task_file.before_identity().revision_text() == BOOT_REVISION;
    // One notice fits, so the forced case comes first, then boot code, then whether the part is
    // known. A forced drive with an unknown part still shows "Known part : NO" among the findings.
    if (forced) {
        parts_.show_notice(">>> Not identified: taken on the position named (Forced). <<<");
    } else if (boot_code) {
        parts_.show_notice(">>> Rev. BOOT: only the drive's boot code runs, no firmware. <<<");
    } else {
        parts_.show_notice(facts.known
                               ? ">>> The drive was not changed. odflash knows its flash part. <<<"
                               : ">>> The drive was not changed. Its flash part is unknown! <<<");
    }
    char codes[8];
    std::snprintf(codes, sizeof codes, "%04Xh", facts.codes);
    std::string found = "found " + parts_.run_record.drive_and_part_text() + ", ID " + codes;
    // Comes before the boot code test: without an INQUIRY answer there is no revision to report.
    if (parts_.run_record.identity_unread()) {
        found += "; the drive answered no INQUIRY, so its vendor, model and revision were not read";
    } else if (boot_code) {
        found += "; Rev. BOOT: the drive's boot code answers, its flash holds no firmware";
    }
    const std::string position = std::to_string(parts_.task_file.drive_position());
    std::string next = "take a backup before an update, `odflash-backup NAME " + position + "`";
    // The order differs from the notice's: an unknown part outranks boot code, so a drive with
    // both is never advised to be written.
    if (!facts.known) {
        next = "do not update this drive: the tool does not know its flash part";
    } else if (boot_code) {
        next = "write its firmware, `odflash NAME " + position + "`";
    }
    parts_.run_record.finished_with(found, next);
    parts_.finish();
}

void ProbeRun::show_findings(const PartFacts& facts) {
    char codes[8];
    std::snprintf(codes, sizeof codes, "%04Xh", facts.codes);
    std::string size = "Size       : " + kib_text(facts.part_bytes);
    // The limit is named only when it falls short of the part: 256 KiB against 128 KiB gives "256
    // KiB; the update reaches 128 KiB".
    if (facts.update_bytes < facts.part_bytes) {
        size += "; the update reaches " + kib_text(facts.update_bytes);
    }
    const std::string lines[] = {
        "Flash part : " + std::string(facts.name),
        size,
        "Program    : " + writing_text(facts),
        facts.known ? "Known part : yes, ID " + std::string(codes)
                    : "Known part : NO, ID " + std::string(codes) + " is in no row of the table",
    };
    // The four lines fill rows 17 to 20, all the room set aside for findings; a fifth would run
    // past it.
    std::uint8_t row = FINDINGS_FIRST_ROW;
    for (const std::string& line : lines) {
        parts_.screen.put_info_text(FINDINGS_COLUMN, row++, line);
    }
}

}  // namespace odflash
