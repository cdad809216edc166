#pragma once
// A program that reads the drive back, run on a simulated PC as `odflash-probe`, `odflash-backup
// NAME` or `odflash-verify NAME`, files in the PC's memory; and what a test reads afterwards.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run_rig.hpp"
#include "companion/companion_program.hpp"

namespace odflash::test {

class CompanionRig {
  public:
    explicit CompanionRig(sim::PcConfig config = run_pc_config())
        : sim(std::move(config)), flash_before(sim.flash()), handover{REHEARSAL_POLICY} {}

    std::optional<int> run(CompanionKind kind, const std::vector<std::string>& arguments) {
        program = std::make_unique<CompanionProgram>(sim.machine(), handover, kind);
        return run_as_started(sim, std::string(companion_texts(kind).program.name), arguments,
                              *program);
    }

    std::string text_at(int column, int row, std::size_t length) const {
        return sim.row_text(row).substr(static_cast<std::size_t>(column - 1), length);
    }
    // The bytes of a file in the PC's memory, or nothing.
    std::optional<std::string> file(const std::string& name) {
        const auto* bytes = sim.machine().file_bytes(name);
        return bytes ? std::optional<std::string>(std::string(bytes->begin(), bytes->end()))
                     : std::nullopt;
    }

    // The files in the PC's memory but the run log, which every run adds to.
    std::vector<std::string> files_but_the_log() {
        std::vector<std::string> names = sim.machine().file_names();
        std::erase_if(names, [](const std::string& name) {
            return name == "ODFLASH.LOG" || name.ends_with("/ODFLASH.LOG");
        });
        return names;
    }

    SimFixture sim;
    std::vector<std::uint8_t> flash_before;
    RunHandover handover;  // takes back the program's exit report
    std::unique_ptr<CompanionProgram> program;
};

}  // namespace odflash::test
