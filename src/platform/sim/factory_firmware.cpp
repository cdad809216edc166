#include "platform/sim/factory_firmware.hpp"

#include <algorithm>
#include <array>

#include "platform/sim/chip_models.hpp"
#include "platform/sim/ide_packet_device.hpp"

namespace odflash::sim {
namespace {

constexpr std::uint32_t DEFAULT_BOOT_SIZE = 16 * 1024;

// Standard INQUIRY data of the drive: CD-ROM device, removable, ANSI 1 / ATAPI, response data
// format 1, 31 more bytes (5Bh flags as the drive reports them).
constexpr std::array<std::uint8_t, 8> INQUIRY_HEADER = {0x05, 0x80, 0x00, 0x31,
                                                        0x5B, 0x00, 0x00, 0x00};
constexpr std::string_view VENDOR = "KV      ";
constexpr std::string_view PRODUCT = "DVD-ROM QMX4417C";
static_assert(FACTORY_IDENTITY_SIZE == INQUIRY_LENGTH);

// Deterministic filler that looks like code; a linear congruential sequence per purpose.
void fill_pseudo_code(std::uint8_t* out, std::size_t size, std::uint32_t seed) {
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525U + 1013904223U;
        out[i] = static_cast<std::uint8_t>(x >> 24);
    }
}

// The drive finds its identity as the first match of the header's first six bytes; filler
// must never hold them.
void break_identity_pattern(std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i + 6 <= size; ++i) {
        if (std::equal(INQUIRY_HEADER.begin(), INQUIRY_HEADER.begin() + 6, data + i)) {
            data[i] = 0x04;
        }
    }
}

}  // namespace

std::uint32_t factory_identity_offset(const ChipModel& model) {
    const std::uint32_t last_bank =
        model.size_bytes > FIRMWARE_BANK_SIZE ? model.size_bytes - FIRMWARE_BANK_SIZE : 0;
    return last_bank + FACTORY_IDENTITY_BANK_OFFSET;
}

FlashRange boot_block_range(const ChipModel& model) {
    const ChipBlock* boot = nullptr;
    for (const ChipBlock& block : model.blocks) {
        if (block.kind == BlockKind::Boot) boot = &block;  // the top one wins
    }
    if (boot != nullptr) return FlashRange{boot->start, boot->size()};
    const std::uint32_t size = std::min(DEFAULT_BOOT_SIZE, model.size_bytes);
    return FlashRange{model.size_bytes - size, size};
}

std::vector<std::uint8_t> make_factory_boot_block(const ChipModel& model) {
    const FlashRange range = boot_block_range(model);
    std::vector<std::uint8_t> boot(range.size);
    fill_pseudo_code(boot.data(), boot.size(), 0xB007C0DEU);
    // An 8051-style reset vector and a readable tag, so a dump shows what it is.
    constexpr std::string_view TAG = "QMX4417C BOOT 1.0";
    boot[0] = 0x02;
    boot[1] = 0x00;
    boot[2] = 0x40;
    std::copy(TAG.begin(), TAG.end(), boot.begin() + 3);
    break_identity_pattern(boot.data(), boot.size());
    return boot;
}

std::vector<std::uint8_t> make_factory_firmware(const ChipModel& model, std::string_view revision) {
    std::vector<std::uint8_t> flash(model.size_bytes, 0xFF);
    fill_pseudo_code(flash.data(), std::min<std::size_t>(FACTORY_CODE_SIZE, flash.size()),
                     0x51DEF00DU);
    flash[0] = 0x02;  // LJMP past the vectors
    flash[1] = 0x01;
    flash[2] = 0x00;
    break_identity_pattern(flash.data(), FACTORY_CODE_SIZE);

    InquiryData identity = make_inquiry_data(VENDOR, PRODUCT, revision);
    std::copy(INQUIRY_HEADER.begin(), INQUIRY_HEADER.end(), identity.begin());
    std::copy(identity.begin(), identity.end(), flash.begin() + factory_identity_offset(model));

    const FlashRange boot_range = boot_block_range(model);
    const std::vector<std::uint8_t> boot = make_factory_boot_block(model);
    std::copy(boot.begin(), boot.end(), flash.begin() + boot_range.start);
    return flash;
}

}  // namespace odflash::sim
