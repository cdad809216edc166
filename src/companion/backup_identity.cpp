/*
 * Looks for an INQUIRY block in the last bank of a backup, sets its texts against the drive's
 * answer and words the outcome. find_backup_identity fills one BackupIdentity; the two wording
 * functions read its match first, because address and texts mean something only when a block was
 * found. The screen line is cut to a fixed width, while the words for the run's record keep their
 * full length.
 */
#include "companion/backup_identity.hpp"

#include <algorithm>
#include <cstdio>

#include "image/image_identity.hpp"
#include "run/flash_banks.hpp"

namespace odflash {

namespace {

// Bytes 8 to 35 of INQUIRY data: vendor, product and revision.
constexpr std::size_t TEXTS_START = 8;

// Drops the blanks that pad a field on the right, so "1st " becomes "1st"; a field of nothing but
// blanks becomes an empty string.
std::string trimmed(std::string_view text) {
    const std::size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string texts_of(const DriveIdentity& identity) {
    return trimmed(identity.vendor_text()) + " " + trimmed(identity.product_text()) + " " +
           trimmed(identity.revision_text());
}

std::string address_text(std::uint32_t address) {
    // Five digits are a minimum: 6000h prints as 06000h. The largest 32-bit address needs eight
    // digits, the h and the final zero, ten of these sixteen bytes.
    char text[16];
    std::snprintf(text, sizeof text, "%05Xh", static_cast<unsigned>(address));
    return text;
}

}  // namespace

BackupIdentity find_backup_identity(std::span<const std::uint8_t> image,
                                    std::span<const std::uint8_t, INQUIRY_DATA_BYTES> inquiry) {
    BackupIdentity identity;
    if (image.size() < BANK_BYTES) {
        return identity;
    }
    // Rounds down to whole banks, then steps back one: four banks give 3 * BANK_BYTES. The size
    // test above keeps the subtraction from wrapping.
    const std::size_t last_bank = (image.size() / BANK_BYTES - 1) * BANK_BYTES;
    const std::optional<std::size_t> offset =
        find_identity_block(image.subspan(last_bank, BANK_BYTES));
    if (!offset) {
        return identity;
    }
    identity.address = static_cast<std::uint32_t>(last_bank + *offset);
    const auto block = image.subspan(identity.address).first<INQUIRY_DATA_BYTES>();
    identity.found.take_inquiry_texts(block);
    const bool asked =
        std::any_of(inquiry.begin(), inquiry.end(), [](std::uint8_t b) { return b != 0; });
    // This test comes first, since unanswered zeros would otherwise count as a foreign identity.
    // The comparison below takes 28 raw bytes, padding included, and ignores the eight before
    // them.
    if (!asked) {
        identity.match = IdentityMatch::DriveUnread;
    } else if (std::equal(block.begin() + TEXTS_START, block.end(),
                          inquiry.begin() + TEXTS_START)) {
        identity.match = IdentityMatch::DriveOwn;
    } else {
        identity.match = IdentityMatch::Other;
    }
    return identity;
}

std::string identity_screen_line(const BackupIdentity& identity) {
    std::string line = "Identity : ";
    if (identity.match == IdentityMatch::None) {
        return line + "none where the update looks; AFTER stays blank";
    }
    line += texts_of(identity.found) + " at " + address_text(identity.address);
    switch (identity.match) {
        case IdentityMatch::DriveOwn:
            line += ", the drive's";
            break;
        case IdentityMatch::Other:
            line += ", not the drive's";
            break;
        default:
            line += "; drive not asked";
            break;
    }
    // Full-width texts with a five-digit address and the ending for a foreign identity make 11 +
    // 30 + 10 + 17 = 68 characters, so the last two are cut.
    return line.substr(0, 66);
}

std::string identity_words(const BackupIdentity& identity) {
    const std::string where =
        " at " + address_text(identity.address) + ", where the update finds it";
    switch (identity.match) {
        case IdentityMatch::None:
            return "it holds no identity block where the update looks (the first 32 KiB of its "
                   "last bank): written back, the update shows no AFTER revision";
        case IdentityMatch::DriveOwn:
            return "it holds the drive's identity (" + texts_of(identity.found) + ")" + where;
        case IdentityMatch::Other:
            return "it holds an identity (" + texts_of(identity.found) + ")" + where +
                   ", but not the one the drive reported";
        case IdentityMatch::DriveUnread:
            break;
    }
    return "it holds an identity (" + texts_of(identity.found) + ")" + where +
           "; the drive's own was not read (taken without identification)";
}

}  // namespace odflash
