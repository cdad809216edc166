#pragma once
// The whole tool run as `odflash FW` on a simulated PC, with the image in the PC's memory, and
// what a test reads afterwards: the exit status, the screen, the flash, the drive and the exit
// report.

#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "app/program.hpp"
#include "run/run_handover.hpp"
#include "sample_image.hpp"
#include "support/sim_fixture.hpp"

namespace odflash::test {

// A sample image of the given banks for a part, its factory boot block kept.
inline std::vector<std::uint8_t> sample_bytes(std::uint32_t banks,
                                              const std::string& chip = "SST39SF010",
                                              std::uint64_t seed = 1) {
    sample_image::SampleRequest request;
    request.bank_count = banks;
    request.chip = chip;
    request.seed = seed;
    sample_image::SampleImage image = sample_image::make_sample_image(request);
    if (!image.error.empty()) {
        throw std::runtime_error(image.error);
    }
    return image.bytes;
}

inline std::string banked_hex(const std::vector<std::uint8_t>& bytes) {
    return sample_image::write_banked_hex(bytes, {});
}

// The 16-bit sum of the bytes, as four upper-case hex digits: computed here, not by the tool.
inline std::string sum_text(const std::vector<std::uint8_t>& bytes) {
    const unsigned sum = std::accumulate(bytes.begin(), bytes.end(), 0u) & 0xFFFF;
    char text[8];
    std::snprintf(text, sizeof text, "%04X", sum);
    return text;
}

// odflash-sim's PC; the trace only where a test reads it, since keeping it costs most of a run.
inline sim::PcConfig run_pc_config(bool traced = false) {
    sim::PcConfig config = default_pc_config();
    config.machine.trace_to_memory = traced;
    return config;
}

// A program started as DOS would start it, argv[0] its name, on the simulated PC: the exit
// status, or nothing if it returned.
template <typename Started>
std::optional<int> run_as_started(SimFixture& sim, const std::string& name,
                                  const std::vector<std::string>& arguments, Started& program) {
    std::vector<std::string> words{name};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    return sim.run([&] { program.run(static_cast<int>(argv.size()), argv.data()); });
}

class RunRig {
  public:
    explicit RunRig(sim::PcConfig config = run_pc_config(), RunPolicy policy = REHEARSAL_POLICY)
        : sim(std::move(config)), flash_before(sim.flash()), handover{policy} {}

    void add_image(const std::string& text) { sim.machine().add_file("FW.HEX", text); }

    // The tool as `odflash FW`; the exit status, or nothing if it returned.
    std::optional<int> run(const std::vector<std::string>& arguments = {"FW"}) {
        program = std::make_unique<Program>(sim.machine(), handover);
        return run_as_started(sim, "odflash", arguments, *program);
    }

    // Characters of one screen row from a column, as code page 437 bytes.
    std::string text_at(int column, int row, std::size_t length) const {
        return sim.row_text(row).substr(static_cast<std::size_t>(column - 1), length);
    }
    bool in_download_mode() { return sim.drive() != nullptr && sim.drive()->in_download_mode(); }

    SimFixture sim;
    std::vector<std::uint8_t> flash_before;
    // The rehearsal's policy in, the tool's exit report back.
    RunHandover handover;
    std::unique_ptr<Program> program;
};

}  // namespace odflash::test
