#pragma once
// Whether a backup holds the identity the drive reported, and where: the INQUIRY block the
// update finds in the image it is given (the first 32 KiB of the last bank), its vendor,
// product and revision set against those the drive answered. A backup without one restores
// the firmware but leaves AFTER FIRMWARE blank; one whose texts are not the drive's was not
// what the drive ran from.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "atapi/task_file.hpp"

namespace odflash {

enum class IdentityMatch : std::uint8_t {
    None,         // no identity block where the update looks
    DriveOwn,     // vendor, product and revision as the drive answered INQUIRY
    Other,        // a block whose texts are not the drive's
    DriveUnread,  // a block, but the drive was taken without INQUIRY: nothing to set it against
};

struct BackupIdentity {
    IdentityMatch match = IdentityMatch::None;
    std::uint32_t address = 0;  // of the block in the flash, when there is one
    DriveIdentity found{};      // its texts
};

// `image` is the backup's bytes, whole banks from flash address 0; `inquiry` what the drive
// answered, all zero when it was never asked.
BackupIdentity find_backup_identity(std::span<const std::uint8_t> image,
                                    std::span<const std::uint8_t, INQUIRY_DATA_BYTES> inquiry);

// Row 20 of the backup's screen: "Identity : KV DVD-ROM QMX4417C 1.00 at 16000h, the drive's",
// at most 66 characters.
std::string identity_screen_line(const BackupIdentity& identity);
// For the state line: "it holds the drive's identity (KV DVD-ROM QMX4417C 1.00) at 16000h,
// where the update finds it".
std::string identity_words(const BackupIdentity& identity);

}  // namespace odflash
