// The banked HEX writer: its records typed from the Intel HEX format and the drive's private
// end-of-bank record, and every image it writes read back unchanged by the update's reader.

#include "image/hex_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "read_banked.hpp"

namespace odflash {
namespace {

Bytes counting(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

struct WrittenCase {
    const char* what;
    Bytes image;
    HexLayout layout;
    std::string text;
};

TEST(HexWriter, WritesTheRecordsOfTheBankedForm) {
    const std::vector<WrittenCase> cases{
        {"no bytes: the end-of-file record alone", {}, {}, ":00000001FF\r\n"},
        {"one record, CR LF",
         counting(16),
         {},
         ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n"},
        {"a short last record, LF",
         counting(3),
         {2, LineEnd::Unix},
         ":020000000001FD\n:0100020002FB\n:00000001FF\n"},
    };
    for (const WrittenCase& c : cases) {
        EXPECT_EQ(write_banked_hex(c.image, c.layout), c.text) << c.what;
    }
    const std::string two_banks = write_banked_hex(Bytes(0x10001, 0xAB), {255, LineEnd::Dos});
    // The second bank restarts at offset 0000h after the end-of-bank record.
    const std::string bank_end = ":00000055AB\r\n";
    const auto end_of_bank = two_banks.find(bank_end);
    ASSERT_NE(end_of_bank, std::string::npos);
    EXPECT_EQ(two_banks.substr(end_of_bank + bank_end.size()), ":01000000AB54\r\n:00000001FF\r\n");
}

TEST(HexWriter, EveryImageReadsBackUnchangedThroughTheUpdatesReader) {
    std::mt19937 random(7);
    for (const std::uint32_t banks : {1u, 2u, 4u, 8u}) {
        Bytes image(banks * 0x10000);
        for (auto& byte : image) byte = static_cast<std::uint8_t>(random());
        // Runs of erased and of zero bytes, as a real chip holds them.
        std::fill_n(image.begin() + 0x1000, 0x800, std::uint8_t{0xFF});
        std::fill_n(image.begin() + 0x3000, 0x800, std::uint8_t{0x00});
        const ReadImage read = read_banked(write_banked_hex(image, {}));
        std::vector<BankRead> expected(banks - 1, BankRead::EndOfBank);
        expected.push_back(BankRead::EndOfFile);
        EXPECT_EQ(read.results, expected) << banks << " banks";
        EXPECT_TRUE(read.bytes == image) << banks << " banks";
    }
}

}  // namespace
}  // namespace odflash
