// odflash-sample-image's command line: what each option sets, what it refuses and with which
// words, and its --help text as the program has always printed it.

#include "sample_options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using odflash::sample_image::LineEnd;
using odflash::sample_image::parse_sample_command;
using odflash::sample_image::sample_usage_text;
using odflash::sample_image::SampleCommand;

// Builds the argv a shell would pass: the vector starts as arguments.size() + 1 copies of the
// program name, and the copy then overwrites the slots from 1 on. parse({"--plain"}) thus gives
// argc 2. No null pointer follows the last argument, so the parser has to stop by argc.
SampleCommand parse(const std::vector<const char*>& arguments) {
    std::vector<const char*> argv(arguments.size() + 1, "odflash-sample-image");
    std::copy(arguments.begin(), arguments.end(), argv.begin() + 1);
    return parse_sample_command(static_cast<int>(argv.size()), argv.data());
}

TEST(SampleOptions, EveryOptionSetsWhatItNames) {
    // Each value here differs from the default that the help text gives, so an option that was
    // read but not stored would fail its check.
    const SampleCommand command =
        parse({"--banks",   "3",       "--seed",         "0x1F", "--vendor",          "AB",
               "--product", "XYZ",     "--revision",     "2.00", "--identity-offset", "5000",
               "--chip",    "none",    "--record-bytes", "32",   "--unix-line-ends",  "--plain",
               "--binary",  "out.bin", "out.hex"});
    // The later checks mean nothing if the parse failed, so this one stops the test and prints the
    // parser's own message.
    ASSERT_EQ(command.kind, SampleCommand::Kind::Run) << command.text;
    const auto& options = command.options;
    EXPECT_EQ(options.request.bank_count, 3u);
    EXPECT_EQ(options.request.seed, 0x1Fu);
    EXPECT_EQ(options.request.vendor, "AB");
    EXPECT_EQ(options.request.product, "XYZ");
    EXPECT_EQ(options.request.revision, "2.00");
    // The offset is read as hexadecimal even without a prefix: "5000" is 20480, not five thousand.
    EXPECT_EQ(options.request.identity_offset, 0x5000u);
    EXPECT_TRUE(options.request.with_identity);
    // The word none arrives as an empty chip name, not as the text "none".
    EXPECT_EQ(options.request.chip, "");
    EXPECT_EQ(options.layout.record_bytes, 32u);
    EXPECT_EQ(options.layout.line_end, LineEnd::Unix);
    EXPECT_TRUE(options.plain);
    EXPECT_EQ(options.binary_path, "out.bin");
    EXPECT_EQ(options.output_path, "out.hex");

    // The long command above lacks this option and leaves with_identity true; the two parses
    // together show that the option clears it.
    EXPECT_FALSE(parse({"--no-identity", "out.hex"}).options.request.with_identity);
}

TEST(SampleOptions, NumbersAreReadInTheBaseEachOptionTakes) {
    // A row gives one option yet lists both results, so it also pins the other option's default:
    // seed 1, identity offset 0x6000.
    struct Case {
        std::vector<const char*> arguments;
        std::uint64_t seed;
        std::uint32_t identity_offset;
    };
    // 18446744073709551615 is 2^64 - 1, the largest seed that fits; 7fdc is the highest offset,
    // and its small letters are accepted as well.
    const std::vector<Case> cases = {
        {{"--seed", "10", "o"}, 10, 0x6000},
        {{"--seed", "010", "o"}, 8, 0x6000},  // a leading 0 is octal, as C writes it
        {{"--seed", "0X10", "o"}, 16, 0x6000},
        {{"--seed", "18446744073709551615", "o"}, UINT64_MAX, 0x6000},
        {{"--identity-offset", "7fdc", "o"}, 1, 0x7FDC},
        {{"--identity-offset", "0x10", "o"}, 1, 0x10},
    };
    for (const Case& row : cases) {
        const SampleCommand command = parse(row.arguments);
        ASSERT_EQ(command.kind, SampleCommand::Kind::Run) << command.text;
        EXPECT_EQ(command.options.request.seed, row.seed) << row.arguments[1];
        EXPECT_EQ(command.options.request.identity_offset, row.identity_offset) << row.arguments[1];
    }
}

// clang-format off
TEST(SampleOptions, RefusesWhatItCannotReadWithTheReason) {
    struct Case {
        std::vector<const char*> arguments;
        const char* message;
    };
    // The numbers that are too large sit one above their limits: 257 banks, 256 record bytes,
    // offset 7FDD, seed 2^64. The first three are reported with their limit, in the option's own
    // base, while a seed that does not fit 64 bits counts as a bad number. "0x2" fails because
    // --banks takes decimal, and "09" because 9 is no octal digit. A value must be its own
    // argument, hence the refusal of --banks=2.
    const std::vector<Case> cases = {
        {{"--banks"}, "odflash-sample-image: --banks needs a value\n"},
        {{"--binary"}, "odflash-sample-image: --binary needs a value\n"},
        {{"--banks", "0", "o"}, "odflash-sample-image: --banks: at least 1\n"},
        {{"--banks", "257", "o"}, "odflash-sample-image: --banks: 257 is above 256\n"},
        {{"--banks", "0x2", "o"}, "odflash-sample-image: --banks: bad number \"0x2\"\n"},
        {{"--banks", "", "o"}, "odflash-sample-image: --banks: bad number \"\"\n"},
        {{"--seed", "-1", "o"}, "odflash-sample-image: --seed: bad number \"-1\"\n"},
        {{"--seed", "09", "o"}, "odflash-sample-image: --seed: bad number \"09\"\n"},
        {{"--seed", "18446744073709551616", "o"}, "odflash-sample-image: --seed: bad number \"18446744073709551616\"\n"},
        {{"--identity-offset", "7FDD", "o"}, "odflash-sample-image: --identity-offset: 7FDD is above 7FDC\n"},
        {{"--identity-offset", "0x", "o"}, "odflash-sample-image: --identity-offset: bad number \"0x\"\n"},
        {{"--identity-offset", "G", "o"}, "odflash-sample-image: --identity-offset: bad number \"G\"\n"},
        {{"--record-bytes", "0", "o"}, "odflash-sample-image: --record-bytes: 1 to 255\n"},
        {{"--record-bytes", "256", "o"}, "odflash-sample-image: --record-bytes: 256 is above 255\n"},
        {{"--banks=2", "o"}, "odflash-sample-image: unknown option --banks=2 (see --help)\n"},
        {{"-", "o"}, "odflash-sample-image: unknown option - (see --help)\n"},
        {{"one.hex", "two.hex"}, "odflash-sample-image: more than one output file\n"},
    };
    for (const Case& row : cases) {
        const SampleCommand command = parse(row.arguments);
        EXPECT_EQ(command.kind, SampleCommand::Kind::Error) << row.message;
        EXPECT_EQ(command.text, row.message);
    }
}
// clang-format on

TEST(SampleOptions, WithoutAnOutputFileTheUsageIsTheError) {
    // A bare {} would give the loop no type to deduce, so the vectors are spelled out. The second
    // one shows that an option alone does not stand in for the output file.
    for (const std::vector<const char*>& arguments :
         {std::vector<const char*>{}, std::vector<const char*>{"--plain"}}) {
        const SampleCommand command = parse(arguments);
        EXPECT_EQ(command.kind, SampleCommand::Kind::Error);
        EXPECT_EQ(command.text, sample_usage_text());
    }
}

TEST(SampleOptions, HelpAndVersionEndTheParseWhereTheyStand) {
    for (const char* help : {"--help", "-h"}) {
        // Zero banks is refused elsewhere, so a Listing here shows that nothing after the help
        // option was read. The missing output file is no error either.
        const SampleCommand command = parse({"--banks", "2", help, "--banks", "0"});
        EXPECT_EQ(command.kind, SampleCommand::Kind::Listing) << help;
        EXPECT_EQ(command.text, sample_usage_text()) << help;
    }
    const SampleCommand version = parse({"--version", "--bogus"});
    EXPECT_EQ(version.kind, SampleCommand::Kind::Listing);
    // rfind with start position 0 can match only at the very beginning, which makes this a prefix
    // test; the version number after it is left open.
    EXPECT_EQ(version.text.rfind("odflash-sample-image ", 0), 0u) << version.text;
    EXPECT_EQ(parse({"--bogus", "--help"}).kind, SampleCommand::Kind::Error);
}

TEST(SampleOptions, HelpTextKeepsItsLayout) {
    EXPECT_EQ(sample_usage_text(),
              "usage: odflash-sample-image [options] OUTPUT\n"
              "Writes a firmware image for the simulated drive as Intel HEX. Every image\n"
              "carries the text \"ODFLASH SAMPLE IMAGE: NOT FIRMWARE\" in its data (bank 0,\n"
              "below 8000h), so that odflash refuses it for a real drive; odflash-sim takes\n"
              "it.\n"
              "  --banks N            banks of 64 KiB (default 2)\n"
              "  --seed N             seed of the data pattern (default 1)\n"
              "  --vendor TEXT        identity block: vendor, 8 characters (default \"KV\")\n"
              "  --product TEXT       identity block: product, 16 characters (default \"DVD-ROM\n"
              "                       QMX4417C\")\n"
              "  --revision TEXT      identity block: revision, 4 characters (default \"1.05\")\n"
              "  --identity-offset H  where the identity block starts in the last bank, hex, 0\n"
              "                       to 7FDC (default 6000)\n"
              "  --no-identity        write no identity block\n"
              "  --chip NAME          keep the boot block of this simulated part's factory\n"
              "                       firmware as it is (default SST39SF010); \"none\" keeps\n"
              "                       nothing\n"
              "  --record-bytes N     data bytes per record, 1 to 255 (default 16)\n"
              "  --unix-line-ends     end lines with LF instead of CR LF\n"
              "  --plain              plain Intel HEX: extended linear address records, no\n"
              "                       end-of-bank records (for standard tools)\n"
              "  --binary FILE        also write the image bytes as they go into the flash\n"
              "  --version            the version of odflash-sample-image\n");
}

}  // namespace
