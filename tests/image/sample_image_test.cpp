// The sample images the tests, the benchmark and the demo use: what the reader and the
// simulated drive find in them, the boot block kept, and the plain form for standard tools.

#include "sample_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/hex_reader.hpp"
#include "image/sample_mark.hpp"
#include "platform/sim/chip_models.hpp"
#include "platform/sim/factory_firmware.hpp"
#include "platform/sim/sim_machine.hpp"
#include "read_banked.hpp"

namespace odflash {
namespace {

namespace si = sample_image;

std::uint8_t nibble(char digit) {
    return static_cast<std::uint8_t>(digit <= '9' ? digit - '0' : digit - 'A' + 10);
}

// Plain Intel HEX as any standard tool reads it: 00h data, 04h upper address, 01h end.
Bytes read_plain(const std::string& text, std::size_t size) {
    Bytes out(size, 0x00);
    std::uint32_t upper = 0;
    std::size_t at = 0;
    auto byte_at = [&](std::size_t i) {
        return static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1]));
    };
    while ((at = text.find(':', at)) != std::string::npos) {
        const std::uint8_t count = byte_at(at + 1);
        const std::uint32_t address =
            static_cast<std::uint32_t>(byte_at(at + 3) << 8 | byte_at(at + 5));
        const std::uint8_t type = byte_at(at + 7);
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < 5u + count; ++i) {
            sum = static_cast<std::uint8_t>(sum + byte_at(at + 1 + 2 * i));
        }
        EXPECT_EQ(sum, 0) << "record at " << at;
        if (type == 0x01) break;
        if (type == 0x04)
            upper = static_cast<std::uint32_t>(byte_at(at + 9)) << 24 |
                    static_cast<std::uint32_t>(byte_at(at + 11)) << 16;
        if (type == 0x00) {
            for (std::size_t i = 0; i < count; ++i) {
                out.at(upper + address + i) = byte_at(at + 9 + 2 * i);
            }
        }
        at += 11 + 2 * count;
    }
    return out;
}

std::size_t occurrences(const Bytes& bytes, const std::array<std::uint8_t, 6>& what) {
    std::size_t found = 0;
    for (std::size_t i = 0; i + what.size() <= bytes.size(); ++i) {
        if (std::memcmp(bytes.data() + i, what.data(), what.size()) == 0) ++found;
    }
    return found;
}

// Where the sample mark starts, or the image's size without one.
std::size_t mark_at(const Bytes& bytes) {
    const auto found = std::search(
        bytes.begin(), bytes.end(), SAMPLE_MARK.begin(), SAMPLE_MARK.end(),
        [](std::uint8_t byte, char mark) { return byte == static_cast<std::uint8_t>(mark); });
    return static_cast<std::size_t>(found - bytes.begin());
}

// Every simulated part, with as many banks as it holds: the reader reads back exactly the
// image, finds the identity the generator was asked for, the factory boot block is there byte
// for byte, and the signature occurs once, so the drive's own search agrees with the tool's.
TEST(SampleImage, EveryPartReadsBackWithItsBootBlockAndIdentity) {
    for (const sim::ChipModel& model : sim::chip_models()) {
        SCOPED_TRACE(std::string(model.name));
        si::SampleRequest request;
        request.bank_count = std::max<std::uint32_t>(1, model.size_bytes / 0x10000);
        request.chip = std::string(model.name);
        request.revision = "2.07";
        const si::SampleImage image = si::make_sample_image(request);
        ASSERT_EQ(image.error, "");
        ASSERT_EQ(image.bytes.size(), request.bank_count * 0x10000u);

        const ReadImage read = read_banked(si::write_banked_hex(image.bytes, {}));
        std::vector<BankRead> expected_results(request.bank_count - 1, BankRead::EndOfBank);
        expected_results.push_back(BankRead::EndOfFile);
        EXPECT_EQ(read.results, expected_results);
        EXPECT_TRUE(read.bytes == image.bytes);

        const auto identity = si::make_identity_block("KV", "DVD-ROM QMX4417C", "2.07");
        EXPECT_TRUE(read.identity == Bytes(identity.begin(), identity.end()));
        const std::string text(read.identity.begin() + 8, read.identity.end());
        EXPECT_EQ(text, "KV      DVD-ROM QMX4417C2.07");
        EXPECT_EQ(occurrences(image.bytes, IDENTITY_SIGNATURE), 1u);
        EXPECT_EQ(mark_at(read.bytes), mark_at(image.bytes));
        EXPECT_LT(mark_at(image.bytes), 0x8000u) << "in slot 0 of bank 0";

        const sim::FlashRange boot = sim::boot_block_range(model);
        const Bytes factory = sim::make_factory_firmware(model);
        const auto kept_end = std::min<std::size_t>(boot.end(), image.bytes.size());
        EXPECT_TRUE(std::equal(image.bytes.begin() + boot.start,
                               image.bytes.begin() + static_cast<std::ptrdiff_t>(kept_end),
                               factory.begin() + boot.start));
    }
}

// The plain form holds the same bytes at the same flash addresses, in standard records only.
TEST(SampleImage, PlainFormHoldsTheSameBytes) {
    si::SampleRequest request;
    request.bank_count = 2;
    request.chip.clear();
    const si::SampleImage image = si::make_sample_image(request);
    ASSERT_EQ(image.error, "");
    for (const std::size_t record_bytes : {1u, 16u, 255u}) {
        SCOPED_TRACE(record_bytes);
        si::HexLayout layout;
        layout.record_bytes = record_bytes;
        const std::string plain = si::write_plain_hex(image.bytes, layout);
        EXPECT_EQ(plain.find(":00000055"), std::string::npos);
        const Bytes converted = read_plain(plain, image.bytes.size());
        EXPECT_TRUE(converted == image.bytes);
        EXPECT_TRUE(holds_sample_mark(converted)) << "the mark survives the conversion";
        layout.line_end = si::LineEnd::Unix;
        EXPECT_TRUE(read_banked(si::write_banked_hex(image.bytes, layout)).bytes == image.bytes);
    }
}

// The bundled sample the demo writes into the default simulated drive: two banks, revision
// "1.05", and the SST39SF010's factory boot block unchanged.
TEST(SampleImage, BundledSampleIsTheDemoImage) {
    std::string text;
    std::FILE* file = std::fopen(ODFLASH_SAMPLE_IMAGE_PATH, "rb");
    ASSERT_NE(file, nullptr) << ODFLASH_SAMPLE_IMAGE_PATH;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        text.append(chunk, got);
    }
    std::fclose(file);
    const ReadImage read = read_banked(text);
    EXPECT_EQ(read.results, (std::vector<BankRead>{BankRead::EndOfBank, BankRead::EndOfFile}));
    EXPECT_EQ(std::string(read.identity.begin() + 8, read.identity.end()),
              "KV      DVD-ROM QMX4417C1.05");
    const sim::ChipModel* model = sim::find_chip_model("SST39SF010");
    ASSERT_NE(model, nullptr);
    const sim::FlashRange boot = sim::boot_block_range(*model);
    const Bytes factory = sim::make_factory_firmware(*model);
    ASSERT_EQ(read.bytes.size(), factory.size());
    EXPECT_TRUE(std::equal(read.bytes.begin() + boot.start, read.bytes.begin() + boot.end(),
                           factory.begin() + boot.start));
    EXPECT_TRUE(holds_sample_mark(read.bytes));
}

// The mark finds its place around an identity block placed high in slot 0 of a one-bank image,
// and never in a block kept from the factory firmware.
TEST(SampleImage, MarkAvoidsTheIdentityAndTheBootBlock) {
    for (const std::uint32_t identity_offset : {0x7F00u, 0x7F80u, 0x7FDCu, 0x6000u}) {
        SCOPED_TRACE(identity_offset);
        si::SampleRequest request;
        request.bank_count = 1;
        request.chip.clear();
        request.identity_offset = identity_offset;
        const si::SampleImage image = si::make_sample_image(request);
        ASSERT_EQ(image.error, "");
        const std::size_t mark = mark_at(image.bytes);
        ASSERT_LT(mark, image.bytes.size());
        EXPECT_TRUE(mark + SAMPLE_MARK.size() <= identity_offset ||
                    identity_offset + si::IDENTITY_BYTES <= mark);
        EXPECT_EQ(std::string(image.bytes.begin() + identity_offset + 16,
                              image.bytes.begin() + identity_offset + 32),
                  "DVD-ROM QMX4417C");
    }
    Bytes everything_kept(0x10000, 0xFF);
    EXPECT_FALSE(si::place_sample_mark(everything_kept, 0x6000, 0, 0x10000));
    EXPECT_FALSE(holds_sample_mark(everything_kept));
}

TEST(SampleImage, SeedChoosesThePattern) {
    EXPECT_TRUE(si::make_pattern(1, 5) == si::make_pattern(1, 5));
    EXPECT_FALSE(si::make_pattern(1, 5) == si::make_pattern(1, 6));
}

TEST(SampleImage, RefusesWhatCannotBeBuilt) {
    si::SampleRequest unknown;
    unknown.chip = "NO-SUCH-PART";
    EXPECT_EQ(si::make_sample_image(unknown).error, "no simulated part \"NO-SUCH-PART\"");

    // The MX29F001B keeps its boot code in the bottom 8 KiB.
    si::SampleRequest over_boot;
    over_boot.bank_count = 1;
    over_boot.chip = "MX29F001B";
    over_boot.identity_offset = 0x1000;
    EXPECT_EQ(si::make_sample_image(over_boot).error,
              "the identity block would overwrite the boot block of MX29F001B");

    si::SampleRequest past_slot;
    past_slot.identity_offset = 0x7FDD;
    EXPECT_EQ(si::make_sample_image(past_slot).error,
              "the identity block does not fit in slot 0 of the last bank");
}

}  // namespace
}  // namespace odflash
