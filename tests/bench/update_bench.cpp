// The bundled update on the simulated PC: a new drive with an SST39SF010 holding its factory
// firmware, updated with the two-bank sample image of revision 1.05, exactly as the demo runs it.
// Reports the host time per update, the simulated port accesses per second of host time, and
// the hardware time the virtual clock models for the same update, and what of it the read of
// everything written after the last bank takes. Beside it the programs that
// read the drive back: a probe, and backups of a 128 KiB and a 256 KiB part, with the modelled
// time and the reads a backup needed beyond its two passes.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/program.hpp"
#include "companion/companion_program.hpp"
#include "flash/written_blocks.hpp"
#include "odflash_sim/harness_pc.hpp"
#include "run/flash_banks.hpp"

namespace {

std::vector<std::uint8_t> bundled_image() {
    std::ifstream in(ODFLASH_SAMPLE_IMAGE, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    if (bytes.empty()) {
        throw std::runtime_error("the bundled image " ODFLASH_SAMPLE_IMAGE " is missing");
    }
    return bytes;
}

void BM_BundledUpdate(benchmark::State& state) {
    const std::vector<std::uint8_t> image = bundled_image();
    std::uint64_t port_accesses = 0;
    std::uint64_t virtual_us = 0;
    for (auto _ : state) {
        state.PauseTiming();
        odflash::sim::PcConfig config;  // odflash-sim's defaults: drive at 3, SST39SF010
        odflash::sim::SimulatedPc pc(config);
        pc.machine().add_file("QMX105.HEX", image);
        odflash::RunHandover handover{odflash::REHEARSAL_POLICY};
        odflash::Program program(pc.machine(), handover);
        std::string name = "odflash";
        std::string argument = "QMX105";
        char* argv[] = {name.data(), argument.data()};
        state.ResumeTiming();

        int status = -1;
        try {
            program.run(2, argv);
        } catch (const odflash::sim::ProcessExit& exit) {
            status = exit.status;
        }

        state.PauseTiming();
        if (status != 0) {
            state.SkipWithError("the update did not end with exit status 0");
            break;
        }
        port_accesses += pc.machine().stats().port_accesses;
        virtual_us += pc.machine().virtual_time_us();
        state.ResumeTiming();
    }
    state.counters["port_accesses_per_s"] =
        benchmark::Counter(static_cast<double>(port_accesses), benchmark::Counter::kIsRate);
    state.counters["port_accesses"] =
        benchmark::Counter(static_cast<double>(port_accesses), benchmark::Counter::kAvgIterations);
    state.counters["modelled_hardware_s"] = benchmark::Counter(
        static_cast<double>(virtual_us) / 1e6, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_BundledUpdate)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What the read of everything written after the last bank adds to the bundled update: the same
// two banks read back on a drive in download mode, as the update reads them, by read cycles
// only. Its modelled time is the update's extra time on the hardware.
void BM_ReadBackAfterTheLastBank(benchmark::State& state) {
    constexpr std::uint32_t BUNDLED_BANKS = 2;
    std::uint64_t port_accesses = 0;
    std::uint64_t virtual_us = 0;
    for (auto _ : state) {
        state.PauseTiming();
        odflash::sim::SimulatedPc pc(odflash::sim::PcConfig{});
        odflash::RunHandover handover{odflash::REHEARSAL_POLICY};
        odflash::Program program(pc.machine(), handover);
        if (program.drive_discovery.find_drive() != odflash::DriveSearch::DriveFound) {
            state.SkipWithError("the drive did not enter download mode");
            break;
        }
        const std::vector<std::uint8_t> flash = pc.flash_contents();
        odflash::WrittenBlocks written;
        written.start(0);
        for (std::uint32_t at = 0; at < BUNDLED_BANKS * odflash::BANK_BYTES;
             at += odflash::BLOCK_BYTES) {
            written.add(std::span<const std::uint8_t, odflash::BLOCK_BYTES>(flash.data() + at,
                                                                            odflash::BLOCK_BYTES));
        }
        const std::uint64_t accesses_before = pc.machine().stats().port_accesses;
        const std::uint64_t us_before = pc.machine().virtual_time_us();
        state.ResumeTiming();

        bool all_read_back = true;
        for (std::uint32_t index = 0; index < written.block_count(); ++index) {
            all_read_back = written.reads_back(program.flash_bus, index) && all_read_back;
        }

        state.PauseTiming();
        if (!all_read_back) {
            state.SkipWithError("a block did not read back");
            break;
        }
        port_accesses += pc.machine().stats().port_accesses - accesses_before;
        virtual_us += pc.machine().virtual_time_us() - us_before;
        state.ResumeTiming();
    }
    state.counters["port_accesses"] =
        benchmark::Counter(static_cast<double>(port_accesses), benchmark::Counter::kAvgIterations);
    state.counters["modelled_hardware_s"] = benchmark::Counter(
        static_cast<double>(virtual_us) / 1e6, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_ReadBackAfterTheLastBank)->Unit(benchmark::kMillisecond);

// A probe or a backup of a new drive with the given part.
void run_companion(benchmark::State& state, odflash::CompanionKind kind, const char* chip) {
    std::uint64_t port_accesses = 0;
    std::uint64_t virtual_us = 0;
    std::uint64_t rereads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        odflash::sim::PcConfig config;
        config.chip = chip;
        odflash::sim::SimulatedPc pc(config);
        odflash::RunHandover handover{odflash::REHEARSAL_POLICY};
        odflash::CompanionProgram program(pc.machine(), handover, kind);
        std::string name(odflash::companion_texts(kind).program.name);
        std::string argument = "BACKUP";
        char* argv[] = {name.data(), argument.data()};
        const int argc = kind == odflash::CompanionKind::Probe ? 1 : 2;
        state.ResumeTiming();

        int status = -1;
        try {
            program.run(argc, argv);
        } catch (const odflash::sim::ProcessExit& exit) {
            status = exit.status;
        }

        state.PauseTiming();
        if (status != 0) {
            state.SkipWithError("the program did not end with exit status 0");
            break;
        }
        port_accesses += pc.machine().stats().port_accesses;
        virtual_us += pc.machine().virtual_time_us();
        if (const auto* backup = dynamic_cast<const odflash::BackupRun*>(program.job.get())) {
            rereads += backup->flash_reader().rereads();
        }
        state.ResumeTiming();
    }
    state.counters["port_accesses"] =
        benchmark::Counter(static_cast<double>(port_accesses), benchmark::Counter::kAvgIterations);
    state.counters["modelled_hardware_s"] = benchmark::Counter(
        static_cast<double>(virtual_us) / 1e6, benchmark::Counter::kAvgIterations);
    state.counters["block_rereads"] =
        benchmark::Counter(static_cast<double>(rereads), benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(run_companion, probe_SST39SF010, odflash::CompanionKind::Probe, "SST39SF010")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_companion, backup_128KiB_SST39SF010, odflash::CompanionKind::Backup,
                  "SST39SF010")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_companion, backup_256KiB_SST39SF020, odflash::CompanionKind::Backup,
                  "SST39SF020")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
