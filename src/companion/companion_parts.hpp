#pragma once
// The update's own subsystems, built once on one machine for a program that reads the drive: the
// drive's subsystems as the update has them, the session that finds, enters and leaves download
// mode, the progress display and the update's HEX reader.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/drive_session.hpp"
#include "app/drive_subsystems.hpp"
#include "companion/companion_kind.hpp"
#include "companion/image_failures.hpp"
#include "companion/part_facts.hpp"
#include "image/hex_reader.hpp"
#include "image/image_bank.hpp"
#include "platform/machine.hpp"
#include "run/flash_banks.hpp"
#include "screen/progress_display.hpp"

namespace odflash {

// Where the programs that read the drive write what they found: rows 17 to 20 from column 15,
// below the information box, in the info style.
inline constexpr std::uint8_t FINDINGS_COLUMN = 15;
inline constexpr std::uint8_t FINDINGS_FIRST_ROW = 17;

struct CompanionParts : DriveSubsystems {
    CompanionParts(Machine& machine, RunHandover& handover, const CompanionTexts& texts);
    CompanionParts(const CompanionParts&) = delete;
    CompanionParts& operator=(const CompanionParts&) = delete;

    // The drive found and in download mode; one taken on its named position without
    // identification shows its vendor, model and revision as not read, for they were not.
    void find_drive();
    // "Flash part : NAME, SIZE" on row 17, or that the part was not identified.
    void show_part_line(const PartFacts& facts);
    // The closing notice over the power warning, centred in the message box's line.
    void show_notice(std::string_view text);
    // The normal cursor below the frame and exit status 0.
    [[noreturn]] void finish();

    // visit(address) for every 128-byte block of the first `bytes` of the flash, bank by bank,
    // with the progress as the update shows it: the job's line as each bank starts, the
    // percentage and the banner after each block, the bank report between banks.
    template <typename Visit>
    void each_block_with_progress(std::uint32_t bytes, Visit&& visit) {
        for (std::uint32_t bank_base = 0; bank_base < bytes; bank_base += BANK_BYTES) {
            if (bank_base != 0) {
                progress.bank_done(bank_base / BANK_BYTES - 1);
            }
            progress.start_bank(texts.job_line);
            for (std::uint32_t offset = 0; offset < BANK_BYTES; offset += BLOCK_BYTES) {
                visit(bank_base + offset);
                progress.show_percentage(
                    static_cast<std::uint16_t>((offset + BLOCK_BYTES) * 100 / BANK_BYTES));
            }
        }
    }

    // Built after the drive's subsystems, in this order; each refers only to those above it.
    const CompanionTexts& texts;
    DriveSession session;
    ProgressDisplay progress;
    ImageFailures image_failures;
    HexReader hex_reader;
};

// The checksum the update shows when it writes these bytes: their sum modulo 65536.
std::uint16_t image_checksum(std::span<const std::uint8_t> bytes);

}  // namespace odflash
