#include "sample_image.hpp"

#include <algorithm>
#include <cstring>

#include "image/hex_parser.hpp"
#include "image/sample_mark.hpp"
#include "platform/sim/chip_models.hpp"
#include "platform/sim/factory_firmware.hpp"

namespace odflash::sample_image {

namespace {

constexpr std::array<std::uint8_t, 8> INQUIRY_HEADER{0x05, 0x80, 0x00, 0x31,
                                                     0x5B, 0x00, 0x00, 0x00};
constexpr std::size_t SIGNATURE_BYTES = 6;
constexpr std::uint8_t RECORD_EXTENDED_LINEAR_ADDRESS = 0x04;
constexpr std::uint32_t NO_IDENTITY = UINT32_MAX;

// "KV" in a field of 8 becomes KV and six blanks. The caller must keep start + width within the
// block, as nothing is checked here.
void put_field(std::array<std::uint8_t, IDENTITY_BYTES>& block, std::size_t start,
               std::size_t width, std::string_view text) {
    for (std::size_t i = 0; i < width; ++i) {
        block[start + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
    }
}

// splitmix64: small, fast and the same on every host.
std::uint64_t next_random(std::uint64_t& state) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

std::array<std::uint8_t, IDENTITY_BYTES> make_identity_block(std::string_view vendor,
                                                             std::string_view product,
                                                             std::string_view revision) {
    std::array<std::uint8_t, IDENTITY_BYTES> block{};
    std::copy(INQUIRY_HEADER.begin(), INQUIRY_HEADER.end(), block.begin());
    put_field(block, 8, 8, vendor);
    put_field(block, 16, 16, product);
    put_field(block, 32, 4, revision);
    return block;
}

std::vector<std::uint8_t> make_pattern(std::uint32_t bank_count, std::uint64_t seed) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(bank_count) * BANK_BYTES);
    std::uint64_t state = seed;
    // The size is a multiple of 64 KiB, so steps of 8 end exactly at the end of the image.
    for (std::size_t i = 0; i < image.size(); i += 8) {
        std::uint64_t word = next_random(state);
        // Taking the low byte first by shifting, not by copying memory, gives the same image on
        // hosts of either byte order.
        for (std::size_t b = 0; b < 8; ++b, word >>= 8) {
            image[i + b] = static_cast<std::uint8_t>(word);
        }
    }
    for (std::size_t i = 0; i + SIGNATURE_BYTES <= image.size(); ++i) {
        if (image[i] == INQUIRY_HEADER[0] &&
            std::memcmp(&image[i], INQUIRY_HEADER.data(), SIGNATURE_BYTES) == 0) {
            // Changing the first byte breaks the match. It cannot complete a signature that began
            // earlier, because 04h does not occur in the signature.
            image[i] = 0x04;
        }
    }
    return image;
}

SampleImage make_sample_image(const SampleRequest& request) {
    SampleImage sample;
    std::vector<std::uint8_t> image = make_pattern(request.bank_count, request.seed);
    std::uint32_t keep_begin = 0;
    std::uint32_t keep_end = 0;
    if (!request.chip.empty()) {
        const std::optional<sim::ChipModel> model = sim::chip_model_for(request.chip);
        if (!model) {
            sample.error = "no simulated part \"" + request.chip + "\"";
            return sample;
        }
        const sim::FlashRange boot = sim::boot_block_range(*model);
        // With no banks, bank_count - 1 would wrap around; that case is left to place_identity,
        // which refuses an image smaller than one bank.
        if (request.with_identity && request.bank_count > 0) {
            const std::uint32_t identity_start =
                (request.bank_count - 1) * BANK_BYTES + request.identity_offset;
            // Both ranges are half open, so blocks that merely touch pass. With 2 banks and offset
            // 6000h the identity takes 16000h up to, but not including, 16024h.
            if (identity_start < boot.end() && boot.start < identity_start + IDENTITY_BYTES) {
                sample.error =
                    "the identity block would overwrite the boot block of " + request.chip;
                return sample;
            }
        }
        keep_range(image, sim::make_factory_firmware(*model), boot.start, boot.end());
        keep_begin = boot.start;
        keep_end = boot.end();
    }
    if (request.with_identity &&
        !place_identity(image,
                        make_identity_block(request.vendor, request.product, request.revision),
                        request.identity_offset)) {
        sample.error = "the identity block does not fit in slot 0 of the last bank";
        return sample;
    }
    const std::uint32_t identity_offset =
        request.with_identity ? request.identity_offset : NO_IDENTITY;
    // Goes last because the mark is the one piece free to move: it gets the ranges of the other
    // two and looks for a gap. Without a chip the kept range is 0 to 0, which overlaps nothing.
    if (!place_sample_mark(image, identity_offset, keep_begin, keep_end)) {
        sample.error = "no room for the sample mark in slot 0 of bank 0";
        return sample;
    }
    sample.bytes = std::move(image);
    return sample;
}

bool place_identity(std::vector<std::uint8_t>& image,
                    const std::array<std::uint8_t, IDENTITY_BYTES>& identity,
                    std::uint32_t identity_offset) {
    // The size test keeps the subtraction on the next line from wrapping, and the offset limit of
    // 7FDCh keeps all 36 bytes below the end of the slot.
    if (image.size() < BANK_BYTES || identity_offset > SLOT_BYTES - IDENTITY_BYTES) return false;
    const std::size_t start = image.size() - BANK_BYTES + identity_offset;
    std::copy(identity.begin(), identity.end(), image.begin() + static_cast<std::ptrdiff_t>(start));
    return true;
}

bool place_sample_mark(std::vector<std::uint8_t>& image, std::uint32_t identity_offset,
                       std::uint32_t keep_begin, std::uint32_t keep_end) {
    if (image.size() < BANK_BYTES) return false;
    const std::size_t identity_start =
        identity_offset == NO_IDENTITY ? image.size() : image.size() - BANK_BYTES + identity_offset;
    const auto overlaps = [](std::size_t a, std::size_t a_end, std::size_t b, std::size_t b_end) {
        return a < b_end && b < a_end;
    };
    // From the top of the slot down, a program block at a time, so that the mark has a block of
    // its own.
    for (std::size_t at = SLOT_BYTES - BLOCK_BYTES; at >= SLOT_BYTES / 2; at -= BLOCK_BYTES) {
        const std::size_t end = at + SAMPLE_MARK.size();
        if (overlaps(at, end, keep_begin, keep_end) ||
            overlaps(at, end, identity_start, identity_start + IDENTITY_BYTES)) {
            continue;
        }
        std::copy(SAMPLE_MARK.begin(), SAMPLE_MARK.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
    }
    return false;
}

void keep_range(std::vector<std::uint8_t>& image, std::span<const std::uint8_t> firmware,
                std::uint32_t begin, std::uint32_t end) {
    // Clipping to the shorter of the two keeps both indexes in bounds; a begin at or past the stop
    // copies nothing.
    const std::size_t stop = std::min<std::size_t>({end, image.size(), firmware.size()});
    for (std::size_t address = begin; address < stop; ++address) image[address] = firmware[address];
}

std::string write_plain_hex(std::span<const std::uint8_t> image, const HexLayout& layout) {
    const std::size_t record_bytes = usable_record_bytes(layout.record_bytes);
    std::string out;
    out.reserve(hex_text_size_estimate(image.size(), layout));
    HexRecordWriter writer(out, layout.line_end);
    // Data records hold 16-bit addresses, so a new upper half is announced for each 64 KiB, bank 0
    // included.
    for (std::size_t base = 0; base < image.size(); base += BANK_BYTES) {
        const std::uint16_t upper = static_cast<std::uint16_t>(base >> 16);
        // The upper half goes out high byte first: bank 2 starts at 20000h and gives 00 02.
        const std::array<std::uint8_t, 2> upper_bytes{static_cast<std::uint8_t>(upper >> 8),
                                                      static_cast<std::uint8_t>(upper & 0xFF)};
        writer.record(RECORD_EXTENDED_LINEAR_ADDRESS, 0, upper_bytes);
        writer.data_records(
            image.subspan(base, std::min<std::size_t>(BANK_BYTES, image.size() - base)),
            record_bytes);
    }
    writer.record(HEX_RECORD_END_OF_FILE, 0, {});
    return out;
}

}  // namespace odflash::sample_image
