// The way back after the drive is lost in the middle of an update, on one part of each family:
// the drive drops off the bus (drive-vanishes=N) during the erase, the programming and the
// verify of every bank; the PC is then power-cycled and the update run again, once by a scan
// and once by the named position with the drive's firmware damaged, so that its boot code holds
// BSY; a third pair cuts the second run as well before a last one. Every way back ends with exit
// status 0 and the flash equal to the image.
//
// The cut points come from the bus itself: an uncut run's port trace, read in the tests' own
// reading of the drive's flash bus, gives the number of each flash cycle, so that N stops the
// drive just before that cycle.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim_run.hpp"
#include "support/flash_cycles.hpp"

namespace {

using namespace e2e;

using odflash::test::BusCycle;
constexpr std::uint32_t BANK = 0x10000;

// Every flash cycle of a run in order, read from the trace the command writes.
std::vector<BusCycle> flash_cycles_of(const std::string& command) {
    odflash::test::FlashCycleReader reader;
    std::FILE* trace = ::popen(command.c_str(), "r");
    if (trace == nullptr) return reader.cycles();
    char line[64];
    while (std::fgets(line, sizeof line, trace) != nullptr) reader.read_line(line);
    ::pclose(trace);
    return reader.cycles();
}

enum class Phase { Erase, Program, Verify };
const char* phase_name(Phase phase) {
    return phase == Phase::Erase ? "erase" : phase == Phase::Program ? "program" : "verify";
}

struct Cut {
    std::uint32_t bank;
    Phase phase;
    std::uint64_t cycle;  // drive-vanishes=cycle: this cycle and every later one never happen
};

// For each bank: inside the erase that precedes it (the polling after its middle erase command,
// where the part has one), the page load or byte programs of the block in the middle of the
// bank, and the verify reads of that block.
std::vector<Cut> cuts_of(const std::vector<BusCycle>& cycles, std::uint32_t banks) {
    std::vector<Cut> cuts;
    // Erase confirmations: AA 55 80 AA 55, then 30h (sector) or 10h (chip).
    std::vector<std::pair<std::uint64_t, std::uint32_t>> confirms;  // cycle, bank of next write
    std::vector<std::uint64_t> pending;
    std::vector<std::uint8_t> last_writes;
    for (std::uint64_t i = 0; i < cycles.size(); ++i) {
        const BusCycle& c = cycles[i];
        if (!c.write) continue;
        const std::size_t n = last_writes.size();
        if ((c.data == 0x30 || c.data == 0x10) && n >= 5 && last_writes[n - 5] == 0xAA &&
            last_writes[n - 4] == 0x55 && last_writes[n - 3] == 0x80 &&
            last_writes[n - 2] == 0xAA && last_writes[n - 1] == 0x55) {
            pending.push_back(i);
        } else if (!pending.empty() && n >= 3 && last_writes[n - 3] == 0xAA &&
                   last_writes[n - 2] == 0x55 && last_writes[n - 1] == 0xA0) {
            for (const std::uint64_t at : pending) confirms.emplace_back(at, c.address / BANK);
            pending.clear();
        }
        last_writes.push_back(c.data);
    }
    for (std::uint32_t bank = 0; bank < banks; ++bank) {
        std::vector<std::uint64_t> own;
        for (const auto& [at, of] : confirms) {
            if (of == bank) own.push_back(at);
        }
        if (!own.empty()) cuts.push_back({bank, Phase::Erase, own[own.size() / 2] + 2});
        const std::uint32_t middle = bank * BANK + 0x8000 + 64;
        std::optional<std::uint64_t> program, verify;
        for (std::uint64_t i = 0; i < cycles.size(); ++i) {
            const BusCycle& c = cycles[i];
            if (!program && c.write && c.address == middle) program = i;
            if (program && !verify && !c.write && c.address == middle && i > 0 &&
                !cycles[i - 1].write && cycles[i - 1].address == middle - 1) {
                verify = i;
            }
        }
        if (program) cuts.push_back({bank, Phase::Program, *program});
        if (verify) cuts.push_back({bank, Phase::Verify, *verify});
    }
    return cuts;
}

struct FamilyCase {
    const char* family;
    const char* chip;
    std::uint32_t banks;
    bool erases;  // the part needs an erase before programming
};

class PowerLossSweep : public SimFolder, public ::testing::WithParamInterface<FamilyCase> {
  protected:
    int run(const std::string& options, const std::string& arguments) const {
        return run_sim(std::string("--chip ") + GetParam().chip + " --flash drive.bin " + options,
                       arguments);
    }
    Bytes flash() const { return read_file(directory / "drive.bin"); }
    void set_flash(const Bytes& bytes) const { write_file(directory / "drive.bin", bytes); }
};

TEST_P(PowerLossSweep, EveryCutIsRecoveredByScanAndByTheNamedPosition) {
    const FamilyCase& c = GetParam();
    const Bytes image = write_sample_image(c.banks, c.chip);
    ASSERT_FALSE(image.empty());

    ASSERT_EQ(run("", "NONE"), 252);
    const Bytes factory = flash();
    const auto holds_image = [&](const Bytes& bytes) {
        return bytes.size() == factory.size() &&
               std::equal(image.begin(), image.end(), bytes.begin());
    };

    const std::vector<BusCycle> cycles =
        flash_cycles_of("cd '" + directory.string() +
                        "' && cp drive.bin traced.bin && '" ODFLASH_SIM_PATH "' --quiet --chip " +
                        c.chip + " --flash traced.bin --trace /dev/stdout -- FW 2>/dev/null");
    const std::vector<Cut> cuts = cuts_of(cycles, c.banks);
    std::map<Phase, int> per_phase;
    for (const Cut& cut : cuts) ++per_phase[cut.phase];
    EXPECT_EQ(per_phase[Phase::Program], static_cast<int>(c.banks));
    EXPECT_EQ(per_phase[Phase::Verify], static_cast<int>(c.banks));
    EXPECT_EQ(per_phase[Phase::Erase] > 0, c.erases);

    std::map<int, int> first_statuses;
    int recovered = 0, runs = 0;
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(std::string(phase_name(cut.phase)) + " of bank " + std::to_string(cut.bank) +
                     ", cut before flash cycle " + std::to_string(cut.cycle));
        set_flash(factory);
        const int first = run("--fault drive-vanishes=" + std::to_string(cut.cycle), "FW");
        ++runs;
        EXPECT_NE(first, 0);
        ++first_statuses[first];
        const Bytes cut_flash = flash();
        EXPECT_FALSE(holds_image(cut_flash) && cut.phase != Phase::Verify)
            << "the cut left the image whole";

        // Power cycled: a scan finds the drive, whose boot code still answers as its model.
        EXPECT_EQ(run("", "FW"), 0);
        EXPECT_TRUE(holds_image(flash()));
        // The same cut with firmware that no longer starts: only the named position reaches it.
        set_flash(cut_flash);
        EXPECT_EQ(run("--fault drive-firmware-damaged", "FW 3"), 0);
        EXPECT_TRUE(holds_image(flash()));
        // Cut again during the second run, at the same cycle, then once more.
        set_flash(cut_flash);
        EXPECT_NE(run("--fault drive-vanishes=" + std::to_string(cut.cycle), "FW"), 0);
        EXPECT_EQ(run("--fault drive-firmware-damaged", "FW 3"), 0);
        const bool whole = holds_image(flash());
        EXPECT_TRUE(whole);
        runs += 5;
        recovered += whole && !HasFailure() ? 1 : 0;
    }

    std::ostringstream counts;
    counts << c.family << " (" << c.chip << ", " << c.banks << " banks, " << cycles.size()
           << " flash cycles): " << cuts.size() << " cuts (" << per_phase[Phase::Erase]
           << " erase, " << per_phase[Phase::Program] << " program, " << per_phase[Phase::Verify]
           << " verify), " << runs << " runs, " << recovered << " recovered; first-run statuses:";
    for (const auto& [status, count] : first_statuses) counts << " " << status << "x" << count;
    std::cout << "[ sweep    ] " << counts.str() << "\n";
    RecordProperty("counts", counts.str());
}

// One part of each of the nine behaviour families the simulated chips come in.
INSTANTIATE_TEST_SUITE_P(Families, PowerLossSweep,
                         ::testing::Values(FamilyCase{"WinbondPage", "W29EE011", 2, false},
                                           FamilyCase{"AtmelPage", "AT29C010A", 2, false},
                                           FamilyCase{"SstPage", "SST29EE010", 2, false},
                                           FamilyCase{"SstByte", "SST39SF010", 2, true},
                                           FamilyCase{"AmdEmbedded", "AM29F010", 2, true},
                                           FamilyCase{"AtmelBoot", "AT49F001N", 2, true},
                                           FamilyCase{"WinbondBoot", "W49F002U", 4, true},
                                           FamilyCase{"PmcBoot", "PM29F002T", 4, true},
                                           FamilyCase{"MoselBoot", "V29C51001T", 2, true}),
                         [](const ::testing::TestParamInfo<FamilyCase>& case_info) {
                             return std::string(case_info.param.family);
                         });

}  // namespace
