// The bundled update on the simulated PC: a new drive with an SST39SF010 holding its factory
// firmware, updated with the two-bank sample image of revision 1.05, exactly as the demo runs it.
// Reports the host time per update, the simulated port accesses per second of host time, and
// the hardware time the virtual clock models for the same update.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/program.hpp"
#include "odflash_sim/harness_pc.hpp"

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
        odflash::Program program(pc.machine());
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

}  // namespace

BENCHMARK_MAIN();
