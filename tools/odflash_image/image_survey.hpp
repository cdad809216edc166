#pragma once
// What odflash-image info says of a sound banked image: what each bank writes, the identity and
// checksum the update will show, the parts it fits, and what deserves a warning.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flash/flash_chip_table.hpp"
#include "image_files.hpp"

namespace odflash::image_tool {

struct ByteRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;  // inclusive
};

struct BankSurvey {
    std::vector<ByteRange> written;  // offsets some record writes, in order
    std::uint32_t bytes_written = 0;
    std::uint32_t records = 0;
};

struct IdentitySurvey {
    std::uint32_t bank = 0;
    std::size_t offset = 0;
    // The texts the update shows: each field up to its first zero byte.
    std::string vendor;
    std::string product;
    std::string revision;
};

// One size of part: every row of the tool's chip table of that size.
struct PartSizeSurvey {
    std::uint32_t size = 0;
    std::uint32_t banks = 0;  // banks of 64 KiB the part holds
    bool fits = false;        // false: the update ends with code 13 before any erase
    std::vector<const FlashChipEntry*> parts;
};

struct Warning {
    std::string kind;  // a short name for scripts
    std::string message;
};

struct ImageSurvey {
    std::vector<BankSurvey> banks;
    std::optional<IdentitySurvey> identity;
    std::uint16_t checksum = 0;  // the sum the update shows, of every byte of every bank
    std::vector<PartSizeSurvey> part_sizes;
    std::vector<Warning> warnings;
};

// The file must hold a sound banked image.
ImageSurvey survey_image(const ImageFile& file);

// The code the update ends with when the image does not fit a part.
inline constexpr int FLASH_TOO_SMALL_CODE = 13;

}  // namespace odflash::image_tool
