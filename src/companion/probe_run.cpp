#include "companion/probe_run.hpp"

#include <cstdio>

#include "screen/progress_banner.hpp"
#include "screen/screen_places.hpp"

namespace odflash {

void ProbeRun::run(const std::string&) {
    parts_.progress.blank_progress_area();
    parts_.session.find_drive_in_download_mode();
    parts_.session.identify_chip();
    const PartFacts facts = part_facts(parts_.chip_identification);
    parts_.session.leave_download_mode();

    show_findings(facts);
    // The whole banner: the job is done.
    for (const ProgressBannerLine& line : PROGRESS_BANNER_LINES) {
        parts_.screen.put_info_text(BANNER_COLUMN, line.row, line.text);
    }
    parts_.show_notice(facts.known
                           ? ">>> The drive was not changed. odflash knows its flash part. <<<"
                           : ">>> The drive was not changed. Its flash part is unknown! <<<");
    parts_.finish();
}

void ProbeRun::show_findings(const PartFacts& facts) {
    char codes[8];
    std::snprintf(codes, sizeof codes, "%04Xh", facts.codes);
    std::string size = "Size       : " + kib_text(facts.part_bytes);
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
    std::uint8_t row = FINDINGS_FIRST_ROW;
    for (const std::string& line : lines) {
        parts_.screen.put_info_text(FINDINGS_COLUMN, row++, line);
    }
}

}  // namespace odflash
