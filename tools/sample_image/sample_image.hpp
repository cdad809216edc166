#pragma once
// Sample firmware images for the simulated drive: banks of a seeded data pattern, the mark that
// says the image is a generated sample (the real tool refuses it), the INQUIRY
// identity block the new firmware will report, and ranges kept byte for byte from the firmware
// already in the drive (its boot block, which some parts never erase). Written as the drive's
// banked Intel HEX (55h end-of-bank records, 01h end of file) or as plain Intel HEX with
// extended linear address records, the form standard tools read.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/hex_writer.hpp"
#include "run/flash_banks.hpp"

namespace odflash::sample_image {

inline constexpr std::uint32_t SLOT_BYTES = 0x8000;
inline constexpr std::size_t IDENTITY_BYTES = 36;

// The firmware's standard INQUIRY data: device type 05h, removable medium, vendor (8), product
// (16) and revision (4), each padded with blanks and cut to its width.
std::array<std::uint8_t, IDENTITY_BYTES> make_identity_block(std::string_view vendor,
                                                             std::string_view product,
                                                             std::string_view revision);

// bank_count banks of bytes from a generator seeded with seed: the same seed, the same image.
// The bytes never hold the identity signature, so the block placed later is the only one.
std::vector<std::uint8_t> make_pattern(std::uint32_t bank_count, std::uint64_t seed);

// Places the identity block at identity_offset inside slot 0 of the last bank, the only place
// the tool looks for it. Answers false when it does not fit there.
bool place_identity(std::vector<std::uint8_t>& image,
                    const std::array<std::uint8_t, IDENTITY_BYTES>& identity,
                    std::uint32_t identity_offset);

// Copies flash addresses [begin, end) from the drive's current firmware into the image, as far
// as both reach.
void keep_range(std::vector<std::uint8_t>& image, std::span<const std::uint8_t> firmware,
                std::uint32_t begin, std::uint32_t end);

// Places the sample mark (image/sample_mark.hpp) into slot 0 of bank 0, in its upper half, where
// neither the identity block at identity_offset of the last bank nor the boot block `keep`
// (empty: none) lies. Answers false when no place is free.
bool place_sample_mark(std::vector<std::uint8_t>& image, std::uint32_t identity_offset,
                       std::uint32_t keep_begin, std::uint32_t keep_end);

// What a sample image is made of.
struct SampleRequest {
    std::uint32_t bank_count = 2;
    std::uint64_t seed = 1;
    bool with_identity = true;
    std::string vendor = "KV";
    std::string product = "DVD-ROM QMX4417C";
    std::string revision = "1.05";
    // Inside slot 0 of the last bank, where the drive's firmware keeps its INQUIRY block.
    std::uint32_t identity_offset = 0x6000;
    // The simulated part whose factory boot block the image carries unchanged (name or
    // "maker:device" ids, as odflash-sim's --chip takes them); empty keeps nothing.
    std::string chip = "SST39SF010";
};

struct SampleImage {
    std::vector<std::uint8_t> bytes;  // bank_count * 64 KiB, empty when error is set
    std::string error;
};

// The pattern, then the boot block kept from the part's factory firmware, then the identity,
// then the sample mark. Fails for an unknown part or an identity block that would overwrite the
// boot block.
SampleImage make_sample_image(const SampleRequest& request);

// The drive's banked form is the image library's writer.
using odflash::HexLayout;
using odflash::LineEnd;
using odflash::write_banked_hex;

// The same bytes as plain Intel HEX: an extended linear address record (04h) before every bank
// and the end-of-file record at the end.
std::string write_plain_hex(std::span<const std::uint8_t> image, const HexLayout& layout);

}  // namespace odflash::sample_image
