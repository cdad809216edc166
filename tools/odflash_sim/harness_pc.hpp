#pragma once
// A whole simulated PC put together from one description: the machine, its two IDE channels,
// the drive under update with its flash chip, the other devices on the cables, the PCI IDE
// controller and the faults. The harness builds one per run; tests build one per case.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "odflash_sim/harness_faults.hpp"
#include "platform/sim/busy_device.hpp"
#include "platform/sim/cdrom_drive.hpp"
#include "platform/sim/chip_models.hpp"
#include "platform/sim/download_drive.hpp"
#include "platform/sim/flash_chip.hpp"
#include "platform/sim/hard_disk.hpp"
#include "platform/sim/ide_channel.hpp"
#include "platform/sim/sim_machine.hpp"

namespace odflash::sim {

// Positions as the tool numbers them: 1 primary master, 2 primary slave, 3 secondary master,
// 4 secondary slave; 0 leaves a device out.
inline constexpr int NO_POSITION = 0;

struct PcConfig {
    SimConfig machine;  // its faults are replaced by faults.machine
    int drive_at = 3;
    std::string chip = "SST39SF010";  // a part name or maker:device in hex
    ChipTiming timing = ChipTiming::Typical;
    // The drive's flash as raw bytes of the part's size; none: a new drive with factory firmware.
    std::optional<std::vector<std::uint8_t>> flash;
    int cdrom_at = NO_POSITION;
    std::string cdrom_product;  // empty: the CD drive's own
    int disk_at = 1;
    int busy_at = NO_POSITION;
    FloatingBus floating = FloatingBus::AllOnes;
    PcFaults faults;
    std::uint64_t seed = 1;  // the chip's seeded randomness (faults, cut-off operations)
};

class SimulatedPc {
  public:
    // Throws std::invalid_argument for an unknown chip, a flash image of the wrong size or two
    // devices on one position.
    explicit SimulatedPc(PcConfig config);
    ~SimulatedPc();
    SimulatedPc(const SimulatedPc&) = delete;
    SimulatedPc& operator=(const SimulatedPc&) = delete;

    SimMachine& machine() { return *machine_; }
    const SimMachine& machine() const { return *machine_; }
    IdeChannel& channel(int index) { return channels_.at(static_cast<std::size_t>(index)); }
    const PcConfig& config() const { return config_; }

    // The drive under update and its chip; nullptr when the PC has no drive.
    DownloadDrive* drive() { return drive_.get(); }
    FlashChip* flash_chip() { return chip_.get(); }
    const ChipModel& chip_model() const { return chip_model_; }
    // What the drive's flash holds now (empty without a drive). The chip finishes its internal
    // operations only when it is next looked at, so one whose time is over is settled first.
    std::vector<std::uint8_t> flash_contents() const;
    // The PC stays on after the tool has ended: whatever the chip is still doing (an erase, a
    // program, a page load waiting for its timer) runs to its end before the flash is kept.
    void finish_flash_operations();
    // The PC is switched off now: what the chip was doing is cut short.
    void cut_power();

  private:
    void place(int position, IdeDevice& device);

    PcConfig config_;
    ChipModel chip_model_;
    std::unique_ptr<SimMachine> machine_;
    std::array<IdeChannel, 2> channels_;
    std::unique_ptr<FlashChip> chip_;
    std::unique_ptr<DownloadDrive> drive_;
    std::unique_ptr<CdromDrive> cdrom_;
    std::unique_ptr<HardDisk> disk_;
    std::unique_ptr<BusyDevice> busy_;
};

}  // namespace odflash::sim
