// Erase, program and verify against the simulated parts: which erase each part gets, that a
// run never erases a unit twice, toggle polling with DQ5 and its bound, the page-write end of
// write, the block checksum and the read-back.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "flash_rig.hpp"
#include "platform/sim/factory_firmware.hpp"

namespace odflash::test {
namespace {

using Block = std::array<std::uint8_t, 128>;

Block pattern_block(std::uint8_t seed) {
    Block block{};
    for (std::size_t k = 0; k < block.size(); ++k) {
        block[k] = static_cast<std::uint8_t>(seed + 37 * k + (k >> 3));
    }
    return block;
}

bool all_erased(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// --- the erase each part gets ---------------------------------------------------------------

enum class Erase { None, Chip, Sector };

struct EraseCase {
    const char* part;
    Erase erase;
    std::uint32_t sector_step;  // for Sector: the distance between the sector commands
};

std::ostream& operator<<(std::ostream& out, const EraseCase& c) {
    return out << c.part;
}

class EraseEachPart : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseEachPart, FirstBankGetsItsErase) {
    const EraseCase& c = GetParam();
    FlashRig rig(c.part);
    ASSERT_EQ(rig.writer.erase_bank(0), FlashStep::Done);
    const std::vector<EraseCommand> erases = erase_commands(rig.cycles());
    switch (c.erase) {
        case Erase::None:
            // Page-write parts erase each page themselves: not a single bus cycle.
            EXPECT_TRUE(rig.cycles().empty());
            break;
        case Erase::Chip:
            ASSERT_EQ(erases.size(), 1u);
            EXPECT_TRUE(erases[0].chip);
            break;
        case Erase::Sector: {
            const std::uint32_t count = c.sector_step >= 0x10000 ? 1 : 0x10000 / c.sector_step;
            ASSERT_EQ(erases.size(), count);
            for (std::uint32_t k = 0; k < count; ++k) {
                EXPECT_FALSE(erases[k].chip);
                EXPECT_EQ(erases[k].address, k * c.sector_step) << "sector " << k;
            }
            break;
        }
    }
    if (c.erase != Erase::None) {
        EXPECT_TRUE(all_erased(rig.flash().subspan(0, 0x10000)));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Parts, EraseEachPart,
    ::testing::Values(
        EraseCase{"W29EE011", Erase::None, 0},  // answers DAh/C1h like the W29C011A
        EraseCase{"W29C011A", Erase::None, 0},
        EraseCase{"W29C512A", Erase::None, 0},
        EraseCase{"AT29C010A", Erase::None, 0},
        EraseCase{"MX29F001T", Erase::Sector, 0x1000},
        EraseCase{"MX29F001B", Erase::Sector, 0x1000},
        EraseCase{"SST39SF010", Erase::Sector, 0x1000},
        EraseCase{"SST39SF512", Erase::Chip, 0},  // 64 KiB: the chip is the bank
        EraseCase{"V29C51001T", Erase::Sector, 0x200},
        EraseCase{"V29C51001B", Erase::Sector, 0x200},
        EraseCase{"AT29LV512", Erase::None, 0},
        EraseCase{"AT49F512", Erase::Chip, 0},
        EraseCase{"AT49F001NT", Erase::Chip, 0},  // 128 KiB, erased whole
        EraseCase{"AT49F001N", Erase::Chip, 0},
        EraseCase{"AT29C512", Erase::None, 0},
        EraseCase{"AM29F010", Erase::Sector, 0x4000},
        EraseCase{"SST29EE010", Erase::None, 0},
        EraseCase{"W29C020C", Erase::None, 0},
        EraseCase{"SST39SF020", Erase::Sector, 0x1000},
        EraseCase{"SST39VF010", Erase::Sector, 0x1000},
        EraseCase{"SST39VF512", Erase::Chip, 0},
        EraseCase{"PM29F002T", Erase::Sector, 0x20000},  // one sector larger than the bank
        EraseCase{"HY29F002T", Erase::Sector, 0x10000},
        EraseCase{"W49F002U", Erase::Sector, 0x20000},
        EraseCase{"V29C51002T", Erase::Sector, 0x200},
        EraseCase{"V29C51002B", Erase::Sector, 0x200},
        EraseCase{"SST29EE512", Erase::None, 0},
        EraseCase{"A29002T", Erase::Sector, 0x2000},
        EraseCase{"W29EE011P", Erase::None, 0},
        EraseCase{"e5:5a", Erase::None, 0}),  // unknown ids: the unknown row, never erased
    [](const ::testing::TestParamInfo<EraseCase>& case_info) {
        std::string name = case_info.param.part;
        std::replace(name.begin(), name.end(), ':', '_');
        return name;
    });
// clang-format on

// A sector whose first byte will not erase: six full erases of that sector, then failure,
// except on the SST39SF010, whose sectors are taken as erased once the chip is ready.
TEST(EraseBank, SectorThatStaysProgrammedCostsSixAttempts) {
    sim::ChipFaults faults;
    faults.erase_leaves_address = 0x3000;
    {
        FlashRig rig("SST39SF020", faults);
        EXPECT_EQ(rig.writer.erase_bank(0), FlashStep::Failed);
        const std::vector<EraseCommand> erases = erase_commands(rig.cycles());
        ASSERT_EQ(erases.size(), 3u + 6);
        for (std::size_t k = 3; k < erases.size(); ++k) {
            EXPECT_EQ(erases[k].address, 0x3000u);
        }
        // The sectors after it are not reached: they still hold the factory firmware.
        const std::vector<std::uint8_t> factory =
            sim::make_factory_firmware(rig.sim.pc().chip_model());
        ASSERT_FALSE(all_erased(std::span(factory).subspan(0x4000, 0xC000)));
        EXPECT_TRUE(std::equal(factory.begin() + 0x4000, factory.begin() + 0x10000,
                               rig.flash().begin() + 0x4000));
    }
    {
        FlashRig rig("SST39SF010", faults);
        EXPECT_EQ(rig.writer.erase_bank(0), FlashStep::Done);
        EXPECT_EQ(erase_commands(rig.cycles()).size(), 16u);
        EXPECT_EQ(rig.flash()[0x3000], 0x00);
    }
}

// --- a later bank never takes an earlier one --------------------------------------------------

struct LaterBankCase {
    const char* part;
    std::vector<std::size_t> erases_per_bank;  // erase commands each bank's erase_bank makes
};

std::ostream& operator<<(std::ostream& out, const LaterBankCase& c) {
    return out << c.part;
}

class LaterBanks : public ::testing::TestWithParam<LaterBankCase> {};

TEST_P(LaterBanks, EraseNoUnitTwiceAndKeepEarlierBanks) {
    const LaterBankCase& c = GetParam();
    FlashRig rig(c.part);
    rig.writer.start_run();
    std::size_t seen = 0;
    for (std::uint32_t bank = 0; bank < c.erases_per_bank.size(); ++bank) {
        const std::uint32_t bank_base = bank * 0x10000;
        ASSERT_EQ(rig.writer.erase_bank(bank_base), FlashStep::Done) << "bank " << bank;
        const std::size_t total = erase_commands(rig.cycles()).size();
        EXPECT_EQ(total - seen, c.erases_per_bank[bank]) << "bank " << bank;
        seen = total;
        // A block at the start and one further on in every bank (the top of the last bank is
        // the boot block on some parts, never erased).
        for (const std::uint32_t offset : {0x0000u, 0x7F80u}) {
            const Block block = pattern_block(static_cast<std::uint8_t>(bank * 16 + offset));
            ASSERT_EQ(rig.writer.program_block(bank_base + offset, block), FlashStep::Done);
            ASSERT_EQ(rig.writer.verify_block(bank_base + offset, block), BlockCheck::Matches);
        }
    }
    for (std::uint32_t bank = 0; bank < c.erases_per_bank.size(); ++bank) {
        for (const std::uint32_t offset : {0x0000u, 0x7F80u}) {
            const Block block = pattern_block(static_cast<std::uint8_t>(bank * 16 + offset));
            EXPECT_TRUE(std::equal(block.begin(), block.end(),
                                   rig.flash().begin() + bank * 0x10000 + offset))
                << "bank " << bank << " offset " << offset;
        }
    }
    // A new run starts from nothing erased.
    rig.writer.start_run();
    ASSERT_EQ(rig.writer.erase_bank(0), FlashStep::Done);
    EXPECT_EQ(erase_commands(rig.cycles()).size() - seen, c.erases_per_bank[0]);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Parts, LaterBanks,
    ::testing::Values(
        LaterBankCase{"AT49F001N", {1, 0}},         // chip erase once, before the first bank
        LaterBankCase{"AT49F001NT", {1, 0}},
        LaterBankCase{"PM29F002T", {1, 0, 1, 0}},   // 128 KiB sectors: erased at their first bank
        LaterBankCase{"W49F002U", {1, 0, 1, 0}},
        LaterBankCase{"HY29F002T", {1, 1, 1, 1}},   // 64 KiB sectors: one a bank
        LaterBankCase{"SST39SF010", {16, 16}}),
    [](const ::testing::TestParamInfo<LaterBankCase>& case_info) {
        return std::string(case_info.param.part);
    });
// clang-format on

// --- toggle polling ---------------------------------------------------------------------------

TEST(WaitFlashReady, ChipAtRestAnswersAfterTwoReads) {
    FlashRig rig("SST39SF010");
    EXPECT_EQ(rig.writer.wait_flash_ready(FlashOperation::Erase), ReadyWait::Ready);
    const std::vector<BusCycle> cycles = rig.cycles();
    ASSERT_EQ(cycles.size(), 2u);
    EXPECT_FALSE(cycles[0].write);
    EXPECT_EQ(cycles[0].address, 0u);
    EXPECT_EQ(cycles[1].address, 0u);
}

struct PollCase {
    const char* part;
    sim::ChipFaults faults;
    ReadyWait expected;
};

std::ostream& operator<<(std::ostream& out, const PollCase& c) {
    return out << c.part;
}

sim::ChipFaults erase_timeout_at(std::uint32_t address) {
    sim::ChipFaults faults;
    faults.erase_timeout_address = address;
    return faults;
}

sim::ChipFaults random_status() {
    sim::ChipFaults faults;
    faults.random_status_bits = true;
    return faults;
}

class PollDuringErase : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollDuringErase, DQ5StopsOnlyPartsThatAreNotExempt) {
    const PollCase& c = GetParam();
    FlashRig rig(c.part, c.faults, false);
    ASSERT_EQ(rig.bus.send_flash_command(0x80), BusResult::Done);
    ASSERT_EQ(rig.bus.send_sector_command(0x2000, 0x30), BusResult::Done);
    EXPECT_EQ(rig.writer.wait_flash_ready(FlashOperation::Erase), c.expected);
    if (c.expected == ReadyWait::Ready) {
        // Polling went on until the erase was really over.
        EXPECT_TRUE(all_erased(rig.flash().subspan(0x2000, 0x200)));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Parts, PollDuringErase,
    ::testing::Values(
        // An AMD-style part signals the exceeded time limit with DQ5 while DQ6 still toggles.
        PollCase{"AM29F010", erase_timeout_at(0x2000), ReadyWait::Failed},
        PollCase{"HY29F002T", erase_timeout_at(0x2000), ReadyWait::Failed},
        // The three exempt parts define no DQ5: whatever it reads, polling waits for DQ6.
        PollCase{"V29C51001T", random_status(), ReadyWait::Ready},
        PollCase{"V29C51002T", random_status(), ReadyWait::Ready},
        PollCase{"W49F002U", random_status(), ReadyWait::Ready},
        // The same undefined bits stop the wait on a part that is not exempt.
        PollCase{"SST39SF010", random_status(), ReadyWait::Failed},
        // Undefined bits reading 0, as the parts show by default: the erase completes.
        PollCase{"SST39SF010", sim::ChipFaults{}, ReadyWait::Ready}),
    [](const ::testing::TestParamInfo<PollCase>& case_info) {
        return std::string(case_info.param.part) + "_" + std::to_string(case_info.index);
    });
// clang-format on

TEST(WaitFlashReady, GivesUpOnAChipThatTogglesForEverAfterItsOwnTime) {
    // The AM29F010's sector erase takes 8 s at most: the pauses alone, whatever the bus speed,
    // give it that and a margin, and the wait ends well before twice the maximum.
    sim::ChipFaults faults;
    faults.hang_operation = 1;
    FlashRig rig("AM29F010", faults, false);
    ASSERT_EQ(rig.bus.send_flash_command(0x80), BusResult::Done);
    ASSERT_EQ(rig.bus.send_sector_command(0x0000, 0x30), BusResult::Done);
    const std::uint64_t started_us = rig.machine.virtual_time_us();
    const std::uint64_t pauses_before = rig.machine.stats().pause_total_ms;
    EXPECT_EQ(rig.writer.wait_flash_ready(FlashOperation::Erase), ReadyWait::Failed);
    const std::uint64_t paused_ms = rig.machine.stats().pause_total_ms - pauses_before;
    EXPECT_GE(paused_ms, 8u * 1000 * 3 / 2);
    EXPECT_LT(rig.machine.virtual_time_us() - started_us, 2u * 8 * 1000 * 1000);
}

TEST(WaitFlashReady, ByteProgramOnAHungChipFails) {
    sim::ChipFaults faults;
    faults.hang_operation = 17;  // the first sixteen are the bank's sector erases
    FlashRig rig("SST39SF010", faults, false);
    ASSERT_EQ(rig.writer.erase_bank(0), FlashStep::Done);
    EXPECT_EQ(rig.writer.program_block(0, pattern_block(1)), FlashStep::Failed);
}

// --- program and verify -----------------------------------------------------------------------

TEST(ProgramBlock, ByteProgramWritesEveryByteBehindItsOwnCommand) {
    FlashRig rig("SST39SF010");
    ASSERT_EQ(rig.writer.erase_bank(0x10000), FlashStep::Done);
    const Block block = pattern_block(3);
    const std::size_t before = rig.cycles().size();
    ASSERT_EQ(rig.writer.program_block(0x1FF80, block), FlashStep::Done);
    EXPECT_EQ(rig.writer.block_checksum,
              static_cast<std::uint16_t>(std::accumulate(block.begin(), block.end(), 0)));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), rig.flash().begin() + 0x1FF80));

    // Each byte: AA/55/A0, the byte at its address, then reads at 0 until DQ6 stands still.
    std::vector<BusCycle> writes;
    const std::vector<BusCycle> cycles = rig.cycles();
    for (std::size_t i = before; i < cycles.size(); ++i) {
        if (cycles[i].write) {
            writes.push_back(cycles[i]);
        } else {
            EXPECT_EQ(cycles[i].address, 0u);
        }
    }
    ASSERT_EQ(writes.size(), 4u * 128);
    for (std::uint32_t k = 0; k < 128; ++k) {
        EXPECT_EQ(writes[4 * k + 2], (BusCycle{true, 0x5555, 0xA0}));
        EXPECT_EQ(writes[4 * k + 3], (BusCycle{true, 0x1FF80 + k, block[k]}));
    }
}

TEST(ProgramBlock, BlockOfFFhSumsTo7F80h) {
    FlashRig rig("SST39SF010");
    ASSERT_EQ(rig.writer.erase_bank(0), FlashStep::Done);
    Block block{};
    block.fill(0xFF);
    ASSERT_EQ(rig.writer.program_block(0x80, block), FlashStep::Done);
    EXPECT_EQ(rig.writer.block_checksum, 0x7F80);
}

class PageWrite : public ::testing::TestWithParam<const char*> {};

TEST_P(PageWrite, OnePrefixThenTheBytesThenPollsTheLastByte) {
    FlashRig rig(GetParam());
    const Block block = pattern_block(9);
    ASSERT_EQ(rig.writer.program_block(0x10100, block), FlashStep::Done);
    EXPECT_EQ(rig.writer.block_checksum,
              static_cast<std::uint16_t>(std::accumulate(block.begin(), block.end(), 0)));
    // The 64 KiB parts see the address mirrored into their array.
    const std::size_t offset = 0x10100 % rig.flash().size();
    EXPECT_TRUE(std::equal(block.begin(), block.end(), rig.flash().begin() + offset));

    const std::vector<BusCycle> cycles = rig.cycles();
    ASSERT_GE(cycles.size(), 3u + 128 + 1);
    EXPECT_EQ(cycles[2], (BusCycle{true, 0x5555, 0xA0}));
    for (std::uint32_t k = 0; k < 128; ++k) {
        EXPECT_EQ(cycles[3 + k], (BusCycle{true, 0x10100 + k, block[k]}));
    }
    // Then only reads of the last byte, a 2 ms pause after each one that does not match yet.
    const std::size_t polls = cycles.size() - (3 + 128);
    for (std::size_t i = 3 + 128; i < cycles.size(); ++i) {
        EXPECT_EQ(cycles[i], (BusCycle{false, 0x1017F, cycles[i].data}));
    }
    EXPECT_EQ(cycles.back().data, block[127]);
    const std::vector<std::string> trace = rig.trace();
    EXPECT_EQ(count_prefix(trace, "delay 2"), polls - 1);
    EXPECT_EQ(count_prefix(trace, "delay"), polls - 1);
    // One opening code for all the polls: the address is placed once.
    EXPECT_EQ(count_prefix(trace, "out8 172 95"), 128u + 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Parts, PageWrite,
                         ::testing::Values("W29C011A", "W29C020C", "AT29C010A", "AT29C512",
                                           "SST29EE010", "SST29EE512"));
// clang-format on

TEST(ProgramBlock, PageWhoseLastByteNeverShowsGivesUpAfterItsTime) {
    sim::ChipFaults faults;
    faults.page_commit_after = 64;  // the part writes the page after 64 bytes, drops the rest
    FlashRig rig("W29C011A", faults);
    Block block = pattern_block(5);
    block[127] = 0x12;
    EXPECT_EQ(rig.writer.program_block(0x0200, block), FlashStep::Failed);
    // A page write takes 10 ms at most: polls 2 ms apart, over at least 1.5 times that and less
    // than twice it, with no pause after the last poll.
    const std::vector<std::string> trace = rig.trace();
    const std::size_t pauses = count_prefix(trace, "delay 2");
    EXPECT_GE(pauses * 2, 15u);
    EXPECT_LT(pauses * 2, 20u);
    std::size_t polls = 0;
    for (const BusCycle& cycle : rig.cycles()) {
        polls += !cycle.write && cycle.address == 0x027F ? 1 : 0;
    }
    EXPECT_EQ(polls, pauses + 1);
    EXPECT_EQ(count_prefix(trace, "delay"), pauses);
}

TEST(ProgramBlock, ByteThatWillNotProgram) {
    sim::ChipFaults faults;
    faults.program_fail_address = 0x0085;
    {
        // An AMD-style part reports it with DQ5.
        FlashRig rig("AM29F010", faults);
        ASSERT_EQ(rig.writer.erase_bank(0), FlashStep::Done);
        EXPECT_EQ(rig.writer.program_block(0x80, pattern_block(2)), FlashStep::Failed);
    }
    {
        // An SST part finishes in time; only the read-back shows it.
        FlashRig rig("SST39SF010", faults);
        ASSERT_EQ(rig.writer.erase_bank(0), FlashStep::Done);
        Block block = pattern_block(2);
        block[5] = 0x00;
        EXPECT_EQ(rig.writer.program_block(0x80, block), FlashStep::Done);
        EXPECT_EQ(rig.writer.verify_block(0x80, block), BlockCheck::Differs);
    }
}

TEST(VerifyBlock, ReadsEveryByteOnceWithItsOwnAddress) {
    FlashRig rig("SST39SF010");
    Block block{};
    std::copy_n(rig.flash().begin() + 0x12380, 128, block.begin());
    EXPECT_EQ(rig.writer.verify_block(0x12380, block), BlockCheck::Matches);
    const std::vector<BusCycle> cycles = rig.cycles();
    ASSERT_EQ(cycles.size(), 128u);
    for (std::uint32_t k = 0; k < 128; ++k) {
        EXPECT_EQ(cycles[k], (BusCycle{false, 0x12380 + k, block[k]}));
    }
}

TEST(VerifyBlock, DifferenceInTheFirstByteEndsAfterOneRead) {
    FlashRig rig("SST39SF010");
    Block block{};
    std::copy_n(rig.flash().begin() + 0x0100, 128, block.begin());
    block[0] = static_cast<std::uint8_t>(~block[0]);
    EXPECT_EQ(rig.writer.verify_block(0x0100, block), BlockCheck::Differs);
    EXPECT_EQ(rig.cycles().size(), 1u);
}

// A backup or verify program reads with the bus's range read: for a block, exactly the register
// accesses the update's own verify makes.
TEST(VerifyBlock, MakesTheSameAccessesAsARangeReadOfTheBlock) {
    FlashRig rig("SST39SF020");
    for (const std::uint32_t address : {0x00000u, 0x12380u, 0x2FF80u, 0x3FF80u}) {
        Block block{};
        std::copy_n(rig.flash().begin() + address, 128, block.begin());
        const std::size_t verify_start = rig.sim.mark();
        ASSERT_EQ(rig.writer.verify_block(address, block), BlockCheck::Matches);
        const std::vector<std::string> verify_trace = rig.sim.trace_since(verify_start);
        const std::size_t range_start = rig.sim.mark();
        Block read{};
        ASSERT_EQ(rig.bus.read_range(address, read), read.size());
        EXPECT_EQ(rig.sim.trace_since(range_start), verify_trace) << std::hex << address;
        EXPECT_EQ(read, block);
    }
}

}  // namespace
}  // namespace odflash::test
