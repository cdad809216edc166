#pragma once
// Running code against the simulated PC in a test.
//
//   odflash::test::SimFixture sim;                  // the PC odflash-sim builds by default:
//                                                   // drive at 3 with an SST39SF010 holding
//                                                   // factory firmware, hard disk at 1, SiS
//                                                   // 5513, trace kept in memory
//   odflash::sim::PcConfig config = odflash::test::default_pc_config();
//   config.drive_at = 1;
//   config.faults.drive.refuses_leave = true;       // or apply_fault(config.faults, "name", value)
//   odflash::test::SimFixture other(config);
//
//   sim.machine().add_file("FW.HEX", text);         // the tool's files live in memory
//   std::optional<int> status = sim.run([&] { code_that_may_call_exit_process(sim.machine()); });
//   // status: the exit status if exit_process was called, std::nullopt if the code returned
//
//   std::size_t mark = sim.mark();                  // trace lines "out8 1f6 a0", "delay 10", ...
//   ...
//   EXPECT_EQ(sim.trace_since(mark), expected_lines);
//   EXPECT_EQ(sim.flash()[0x6000], 0x05);           // the drive's flash as it is now
//   EXPECT_EQ(sim.row_text(1).substr(0, 10), "...");  // one screen row, 80 bytes of code page 437
//
// Any other exception from the body passes through to the test.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "odflash_sim/harness_pc.hpp"
#include "platform/sim/sim_machine.hpp"

namespace odflash::test {

// odflash-sim's defaults, with the trace kept in memory and files only from add_file.
sim::PcConfig default_pc_config();

// Runs body(); the exit status if it ended through exit_process, std::nullopt if it returned.
template <typename Body>
std::optional<int> run_catching_exit(Body&& body) {
    try {
        std::forward<Body>(body)();
    } catch (const sim::ProcessExit& exit) {
        return exit.status;
    }
    return std::nullopt;
}

class SimFixture {
  public:
    SimFixture();
    explicit SimFixture(sim::PcConfig config);

    sim::SimMachine& machine() { return pc_.machine(); }
    sim::SimulatedPc& pc() { return pc_; }
    sim::DownloadDrive* drive() { return pc_.drive(); }

    template <typename Body>
    std::optional<int> run(Body&& body) {
        return run_catching_exit(std::forward<Body>(body));
    }

    const std::vector<std::string>& trace() const { return pc_.machine().trace(); }
    std::size_t mark() const { return trace().size(); }
    std::vector<std::string> trace_since(std::size_t mark) const;

    std::vector<std::uint8_t> flash() const { return pc_.flash_contents(); }
    std::string row_text(int row) const;  // row 1 to 25

  private:
    sim::SimulatedPc pc_;
};

}  // namespace odflash::test
