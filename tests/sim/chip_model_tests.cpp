// The data-sheet table: each part's identity, size and block map as its data sheet gives them,
// the layout self-test, and looking parts up by name or ids.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string_view>

#include "chip_test_bench.hpp"

namespace odflash::sim::test {
namespace {

// Checks the simulator's chip table against a second copy of the data-sheet facts kept here, so
// that a slip in either shows up as a difference. Ids, sizes and families are compared row by row
// in table order, while block maps are first turned into short text and matched by part name. The
// soundness check for layouts is itself tested with broken maps before it is trusted with the real
// ones. The last tests cover the two ways of finding a part, by name or by ids. A part added to
// the chip table needs a row in both fact tables.
struct PartFacts {
    std::string_view name;
    std::uint8_t maker;
    std::uint8_t device;
    std::uint32_t size;
    ChipFamily family;
    ProgramMethod method;
};

using F = ChipFamily;
constexpr auto B = ProgramMethod::ByteProgram;
constexpr auto P = ProgramMethod::PageWrite;

// The parts' ids and real sizes, read off their data sheets; W29EE011P is the marking that answers
// DAh/06h.
// clang-format off
constexpr std::array<PartFacts, 31> PART_FACTS = {{
    {"W29EE011", 0xDA, 0xC1, 0x20000, F::WinbondPage, P},
    {"W29C011A", 0xDA, 0xC1, 0x20000, F::WinbondPage, P},
    {"W29C512A", 0xDA, 0xC8, 0x10000, F::WinbondPage, P},
    {"AT29C010A", 0x1F, 0xD5, 0x20000, F::AtmelPage, P},
    {"MX29F001T", 0xC2, 0x18, 0x20000, F::AmdEmbedded, B},
    {"MX29F001B", 0xC2, 0x19, 0x20000, F::AmdEmbedded, B},
    {"SST39SF010", 0xBF, 0xB5, 0x20000, F::SstByte, B},
    {"SST39SF512", 0xBF, 0xB4, 0x10000, F::SstByte, B},
    {"V29C51001T", 0x40, 0x01, 0x20000, F::MoselBoot, B},
    {"V29C51001B", 0x40, 0xA1, 0x20000, F::MoselBoot, B},
    {"AT29LV512", 0x1F, 0x3D, 0x10000, F::AtmelPage, P},
    {"AT49F512", 0x1F, 0x03, 0x10000, F::AtmelBoot, B},
    {"AT49F001NT", 0x1F, 0x04, 0x20000, F::AtmelBoot, B},
    {"AT49F001N", 0x1F, 0x05, 0x20000, F::AtmelBoot, B},
    {"AT29C512", 0x1F, 0x5D, 0x10000, F::AtmelPage, P},
    {"AM29F010", 0x01, 0x20, 0x20000, F::AmdEmbedded, B},
    {"SST29EE010", 0xBF, 0x07, 0x20000, F::SstPage, P},
    {"W29C020C", 0xDA, 0x45, 0x40000, F::WinbondPage, P},
    {"SST39SF020", 0xBF, 0xB6, 0x40000, F::SstByte, B},
    {"SST39VF010", 0xBF, 0xD5, 0x20000, F::SstByte, B},
    {"SST39VF512", 0xBF, 0xD4, 0x10000, F::SstByte, B},
    {"PM29F002T", 0x9D, 0x1D, 0x40000, F::PmcBoot, B},
    {"HY29F002T", 0xAD, 0xB0, 0x40000, F::AmdEmbedded, B},
    {"W49F002U", 0xDA, 0x0B, 0x40000, F::WinbondBoot, B},
    {"V29C51002T", 0x40, 0x02, 0x40000, F::MoselBoot, B},   // a 256 KiB part, whatever a tool says
    {"V29C51002B", 0x40, 0xA2, 0x40000, F::MoselBoot, B},
    {"SST29EE512", 0xBF, 0x5D, 0x10000, F::SstPage, P},
    {"A29002T", 0x37, 0x8C, 0x40000, F::AmdEmbedded, B},
    {"W29EE011P", 0xDA, 0x06, 0x20000, F::WinbondPage, P},   // the DAh/06h marking, W29EE011 behaviour
    {"UNKNOWN", 0xE5, 0x5A, 0x20000, F::WinbondPage, P},
    {"UNKNOWN_BYTE", 0xE5, 0x5B, 0x20000, F::SstByte, B},
}};
// clang-format on

TEST(ChipModelTable, EveryPartHasItsDataSheetIdentityAndSize) {
    // The sizes must match before the loop, which indexes both tables with the same i. The order
    // matters too: a part inserted in the middle of one table shifts each comparison after it.
    ASSERT_EQ(chip_models().size(), PART_FACTS.size());
    for (std::size_t i = 0; i < PART_FACTS.size(); ++i) {
        const PartFacts& facts = PART_FACTS[i];
        const ChipModel& model = chip_models()[i];
        // Adds the part's name to each failure in this pass, as the values alone would not tell
        // which row is wrong.
        SCOPED_TRACE(std::string(facts.name));
        EXPECT_EQ(model.name, facts.name);
        EXPECT_EQ(model.maker_id, facts.maker);
        EXPECT_EQ(model.device_id, facts.device);
        EXPECT_EQ(model.size_bytes, facts.size);
        EXPECT_EQ(model.family, facts.family);
        EXPECT_EQ(model.program_method, facts.method);
    }
}

// Each part's block map as its data sheet gives it: start+size[xcount], then kind (Main,
// Parameter, Boot), erase (s: sector erase, c: chip erase only) and L for a software lockout.
struct LayoutFact {
    std::string_view name;
    // Addresses are hexadecimal without a prefix. For example, "2000+4Kx2 Ps" means two 4 KiB
    // parameter sectors from 2000h to 3FFFh that can be erased one by one. The text must match
    // describe_layout exactly, spaces and capitals included.
    std::string_view layout;
};

// clang-format off
constexpr std::array<LayoutFact, 31> LAYOUT_FACTS = {{
    {"W29EE011", "0+128K Mc"},
    {"W29C011A", "0+128K Mc"},
    {"W29C512A", "0+64K Mc"},
    {"AT29C010A", "0+8K BcL 2000+112K Mc 1E000+8K BcL"},
    {"MX29F001T", "0+64K Ms 10000+32K Ms 18000+8Kx2 Ps 1C000+4Kx2 Ps 1E000+8K Bs"},
    {"MX29F001B", "0+8K Bs 2000+4Kx2 Ps 4000+8Kx2 Ps 8000+32K Ms 10000+64K Ms"},
    {"SST39SF010", "0+4Kx32 Ms"},
    {"SST39SF512", "0+4Kx16 Ms"},
    {"V29C51001T", "0+512x240 Ms 1E000+512x16 Bs"},
    {"V29C51001B", "0+512x16 Bs 2000+512x240 Ms"},
    {"AT29LV512", "0+64K Mc"},
    {"AT49F512", "0+8K BcL 2000+56K Mc"},
    {"AT49F001NT", "0+64K Ms 10000+32K Ms 18000+8Kx2 Ps 1C000+16K BcL"},
    {"AT49F001N", "0+16K BcL 4000+8Kx2 Ps 8000+32K Ms 10000+64K Ms"},
    {"AT29C512", "0+64K Mc"},
    {"AM29F010", "0+16Kx8 Ms"},
    {"SST29EE010", "0+128K Mc"},
    {"W29C020C", "0+8K BcL 2000+240K Mc 3E000+8K BcL"},
    {"SST39SF020", "0+4Kx64 Ms"},
    {"SST39VF010", "0+4Kx32 Ms"},
    {"SST39VF512", "0+4Kx16 Ms"},
    {"PM29F002T", "0+128K Ms 20000+96K Ms 38000+8Kx2 Ps 3C000+16K BsL"},
    {"HY29F002T", "0+64Kx3 Ms 30000+32K Ms 38000+8Kx2 Ps 3C000+16K Bs"},
    {"W49F002U", "0+128K Ms 20000+96K Ms 38000+8Kx2 Ps 3C000+16K BcL"},
    {"V29C51002T", "0+512x480 Ms 3C000+512x32 Bs"},
    {"V29C51002B", "0+512x32 Bs 4000+512x480 Ms"},
    {"SST29EE512", "0+64K Mc"},
    {"A29002T", "0+64Kx3 Ms 30000+32K Ms 38000+8Kx2 Ps 3C000+16K Bs"},
    {"W29EE011P", "0+128K Mc"},
    {"UNKNOWN", "0+128K Mc"},
    {"UNKNOWN_BYTE", "0+4Kx32 Ms"},
}};
// clang-format on

std::string describe_layout(const ChipModel& model) {
    // Writes the blocks in table order, separated by single spaces, in the notation of
    // LAYOUT_FACTS. Sizes are per sector, not per block: 16 sectors of 4 KiB give "4Kx16", not
    // "64K".
    std::string text;
    for (const ChipBlock& block : model.blocks) {
        char line[64];
        // Sizes that are not whole KiB are written in bytes, as with the 512-byte sectors of the
        // V29C51 parts. Dividing those by 1024 would print 0.
        const bool kib = block.sector_size % 1024 == 0;
        std::snprintf(line, sizeof line, "%s%X+%u%s", text.empty() ? "" : " ", block.start,
                      kib ? block.sector_size / 1024 : block.sector_size, kib ? "K" : "");
        text += line;
        // A count of 1 is left out, so a single 64 KiB sector reads "64K" and not "64Kx1".
        if (block.sector_count != 1) text += "x" + std::to_string(block.sector_count);
        text += " ";
        // The enum value is the index into the letters, so BlockKind must keep the order Main,
        // Parameter, Boot from 0. A further kind would need its own letter here, since index 3 is
        // the string's terminating null.
        text += "MPB"[static_cast<int>(block.kind)];
        // Anything but Sector is written as c, so a new BlockErase value would need its own case.
        text += block.erase == BlockErase::Sector ? 's' : 'c';
        if (block.lock == BlockLock::Lockable) text += 'L';
    }
    return text;
}

TEST(ChipModelTable, EveryPartHasItsDataSheetBlockLayout) {
    // The loop runs over the facts, so a model without a row here would go unnoticed but for this
    // size check. Rows are found by name and their order does not matter.
    ASSERT_EQ(chip_models().size(), LAYOUT_FACTS.size());
    for (const LayoutFact& fact : LAYOUT_FACTS) {
        EXPECT_EQ(describe_layout(model_named(std::string(fact.name))), fact.layout) << fact.name;
    }
}

TEST(ChipModelTable, NamesAreUnique) {
    // Names and aliases share one set, because a lookup accepts both: an alias equal to another
    // part's name would make the answer ambiguous.
    std::set<std::string> names;
    for (const ChipModel& model : chip_models()) {
        EXPECT_TRUE(names.insert(std::string(model.name)).second) << model.name;
        // Parts without an alias are skipped, or the second empty string would count as a
        // duplicate.
        if (!model.alias.empty()) {
            EXPECT_TRUE(names.insert(std::string(model.alias)).second) << model.alias;
        }
    }
}

// The self-test itself must catch broken layouts, or the table's check proves nothing.
TEST(ChipLayoutSelfTest, RejectsGapsOverlapsAndWrongSizes) {
    // A copy, so that its blocks can be swapped without touching the shared table. The arrays
    // below are only viewed through spans and have to outlive their use in the model.
    ChipModel model = *find_chip_model("MX29F001T");
    ASSERT_TRUE(chip_layout_is_sound(model));
    // The second block ends at 0x9000 + 0x17000 = 0x20000, the right size. Only the hole from
    // 0x8000 to 0x8FFF is wrong, so a check of the end alone would miss it.
    const std::array gap = {ChipBlock{0, 0x8000, 1, BlockKind::Main, BlockErase::Sector},
                            ChipBlock{0x9000, 0x17000, 1, BlockKind::Main, BlockErase::Sector}};
    // This one also ends at 0x20000, but both blocks claim 0x8000 to 0xFFFF.
    const std::array overlap = {ChipBlock{0, 0x10000, 1, BlockKind::Main, BlockErase::Sector},
                                ChipBlock{0x8000, 0x18000, 1, BlockKind::Main, BlockErase::Sector}};
    // 16 sectors of 4 KiB cover 0x10000 bytes, half of the part.
    const std::array short_of_size = {
        ChipBlock{0, 0x1000, 16, BlockKind::Main, BlockErase::Sector}};
    // 33 sectors of 4 KiB reach 0x21000, one sector past the end.
    const std::array beyond_size = {ChipBlock{0, 0x1000, 33, BlockKind::Main, BlockErase::Sector}};
    const std::array exact = {ChipBlock{0, 0x1000, 32, BlockKind::Main, BlockErase::Sector}};
    // The arrays differ in length and so in type. Spans let one loop handle them all.
    for (std::span<const ChipBlock> blocks :
         {std::span<const ChipBlock>(gap), std::span<const ChipBlock>(overlap),
          std::span<const ChipBlock>(short_of_size), std::span<const ChipBlock>(beyond_size)}) {
        model.blocks = blocks;
        EXPECT_FALSE(chip_layout_is_sound(model));
    }
    // The same model passes with a correct map, which shows that the blocks caused the rejections
    // above and not something else in the copy.
    model.blocks = exact;
    EXPECT_TRUE(chip_layout_is_sound(model));
    model.size_bytes = 0x18000;  // not a power of two
    EXPECT_FALSE(chip_layout_is_sound(model));
}

// Holds no state of its own. The parameter is a part's name, which the test turns back into its
// model.
class EveryChipModel : public testing::TestWithParam<std::string> {};

TEST_P(EveryChipModel, BlocksCoverThePartWithNoGapOrOverlap) {
    const ChipModel& model = model_named(GetParam());
    EXPECT_TRUE(chip_layout_is_sound(model));
    std::uint32_t covered = 0;
    for (const ChipBlock& block : model.blocks) {
        // Each block must start where the previous one ended, so this also requires the table to
        // list blocks in ascending order.
        EXPECT_EQ(block.start, covered);
        covered += block.size();
    }
    EXPECT_EQ(covered, model.size_bytes);
    // block_at agrees with the table at every block edge.
    for (const ChipBlock& block : model.blocks) {
        // Comparing addresses requires block_at to return the table's own entry and not merely an
        // equal one.
        EXPECT_EQ(&block_at(model, block.start), &block);
        // end() is one past the last byte, hence the - 1. Without it the lookup would land in the
        // next block, or outside the part for the last one.
        EXPECT_EQ(&block_at(model, block.end() - 1), &block);
    }
}

// The predicate accepts every model, so the suite takes its list of parts from the chip table and
// not from the facts above.
INSTANTIATE_TEST_SUITE_P(Models, EveryChipModel,
                         testing::ValuesIn(model_names([](const ChipModel&) { return true; })),
                         test_name);

struct LookupCase {
    std::string_view text;
    std::string_view expected;  // empty: no model
};

// Names match whole and in any case, and ids are two hex bytes around a colon, each with an
// optional h. "SST39SF01" is the beginning of a real name and must still find nothing.
constexpr std::array<LookupCase, 11> LOOKUP_CASES = {{
    {"SST39SF010", "SST39SF010"},
    {"sst39sf010a", "SST39SF010"},  // alias, any case
    {"bf:b5", "SST39SF010"},
    {"BF:B5", "SST39SF010"},
    {"BFh:B5h", "SST39SF010"},
    {"da:c1", "W29EE011"},  // the data sheet's W29EE011 code, shared with W29C011A
    {"da:06", "W29EE011P"},
    {"nx29f010", "AM29F010"},
    {"37:8c", "A29002T"},
    {"12:34", ""},  // unknown ids: not a table part
    {"SST39SF01", ""},
}};

TEST(ChipModelLookup, ByNameAliasOrIds) {
    for (const LookupCase& c : LOOKUP_CASES) {
        const ChipModel* model = find_chip_model(c.text);
        if (c.expected.empty()) {
            EXPECT_EQ(model, nullptr) << c.text;
        } else {
            // ASSERT stops the test here, since the next line would dereference a null pointer.
            // The remaining cases are then not run.
            ASSERT_NE(model, nullptr) << c.text;
            EXPECT_EQ(model->name, c.expected) << c.text;
        }
    }
}

TEST(ChipModelLookup, UnknownIdsGiveTheUnknownPartWithThoseIds) {
    // find_chip_model gives no part for these ids, as the table above shows. chip_model_for falls
    // back to the UNKNOWN part and puts the ids asked for in place of its own.
    const auto model = chip_model_for("12:34");
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->name, "UNKNOWN");
    EXPECT_EQ(model->maker_id, 0x12);
    EXPECT_EQ(model->device_id, 0x34);
    // Malformed text gives no model, not the fallback: no colon, three digits in one id, an empty
    // maker id, and a character that is not a hex digit.
    EXPECT_FALSE(chip_model_for("nonsense").has_value());
    EXPECT_FALSE(chip_model_for("123:4").has_value());
    EXPECT_FALSE(chip_model_for(":34").has_value());
    EXPECT_FALSE(chip_model_for("12:3g").has_value());
    const auto short_ids = chip_model_for("1:fh");  // one digit, and the trailing h of hex
    ASSERT_TRUE(short_ids.has_value());
    EXPECT_EQ(short_ids->maker_id, 0x01);
    EXPECT_EQ(short_ids->device_id, 0x0F);

    // The invented ids must also reach the simulated chip, so that a tool probing it reads 12h at
    // address 0 and 34h at address 1. The model stays alive in the optional for as long as the
    // bench exists.
    ChipBench bench(*model);
    bench.enter_id();
    EXPECT_EQ(bench.read(0), 0x12);
    EXPECT_EQ(bench.read(1), 0x34);
}

}  // namespace
}  // namespace odflash::sim::test
