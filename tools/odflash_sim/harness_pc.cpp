/*
 * Builds a simulated PC from one description and settles what its flash chip holds once a run is
 * over. The constructor checks the description first, then creates the machine, connects both IDE
 * channels and attaches a device for each position that is not 0. After a run the caller either
 * lets the chip finish or cuts its power, and then reads the flash content; all three steps are
 * timed by the machine's virtual clock.
 */
#include "odflash_sim/harness_pc.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/sim/factory_firmware.hpp"

namespace odflash::sim {

namespace {

void check_positions(const PcConfig& config);

// The part, after everything that can be wrong with the description has been checked, so that
// nothing (a trace file, say) is made for a PC that cannot be built.
ChipModel checked_model(const PcConfig& config) {
    check_positions(config);
    auto model = chip_model_for(config.chip);
    if (!model) throw std::invalid_argument("no flash part " + config.chip);
    // With drive_at 0 the image is not used, so its size does not matter then.
    if (config.drive_at != NO_POSITION && config.flash &&
        config.flash->size() != model->size_bytes) {
        throw std::invalid_argument(
            "the flash image holds " + std::to_string(config.flash->size()) + " bytes; the " +
            std::string(model->name) + " holds " + std::to_string(model->size_bytes));
    }
    return *model;
}

SimConfig machine_config(const PcConfig& config) {
    SimConfig machine = config.machine;
    machine.faults = config.faults.machine;
    return machine;
}

FloatingBus floating_of(const PcConfig& config) {
    // The pull-down fault wins over the configured floating level.
    return config.faults.machine.ide_pull_down ? FloatingBus::Dd7PullDown : config.floating;
}

void check_positions(const PcConfig& config) {
    const int positions[] = {config.drive_at, config.cdrom_at, config.disk_at, config.busy_at};
    for (std::size_t i = 0; i < std::size(positions); ++i) {
        if (positions[i] < NO_POSITION || positions[i] > 4) {
            throw std::invalid_argument("a device position is 0 to 4");
        }
        // Starting at i + 1 compares each pair once. Position 0 is exempt, since several devices
        // may be left out together.
        for (std::size_t j = i + 1; j < std::size(positions); ++j) {
            if (positions[i] != NO_POSITION && positions[i] == positions[j]) {
                throw std::invalid_argument("two devices on position " +
                                            std::to_string(positions[i]));
            }
        }
    }
}

}  // namespace

// config_ is the first member, so it is filled before the other initialisers run; they must read
// config_, because the parameter has been moved from.
SimulatedPc::SimulatedPc(PcConfig config)
    : config_(std::move(config)),
      chip_model_(checked_model(config_)),
      machine_(std::make_unique<SimMachine>(machine_config(config_))),
      channels_{{IdeChannel(floating_of(config_)), IdeChannel(floating_of(config_))}} {
    machine_->attach_ide_channel(0, &channels_[0]);
    machine_->attach_ide_channel(1, &channels_[1]);

    if (config_.drive_at != NO_POSITION) {
        chip_ = std::make_unique<FlashChip>(chip_model_, config_.faults.chip, config_.seed,
                                            config_.timing);
        const std::vector<std::uint8_t> content =
            config_.flash ? *config_.flash : make_factory_firmware(chip_model_);
        auto array = chip_->contents();
        std::copy_n(content.begin(), std::min(content.size(), array.size()), array.begin());
        // drive_ is declared after chip_ and is therefore destroyed before the chip it was given.
        drive_ = std::make_unique<DownloadDrive>(machine_->clock(), *chip_, config_.faults.drive);
        place(config_.drive_at, *drive_);
    }
    if (config_.cdrom_at != NO_POSITION) {
        CdromSettings settings;
        if (!config_.cdrom_product.empty()) settings.product = config_.cdrom_product;
        cdrom_ = std::make_unique<CdromDrive>(machine_->clock(), settings);
        place(config_.cdrom_at, *cdrom_);
    }
    if (config_.disk_at != NO_POSITION) {
        disk_ = std::make_unique<HardDisk>(machine_->clock(), HardDiskSettings{});
        place(config_.disk_at, *disk_);
    }
    if (config_.busy_at != NO_POSITION) {
        busy_ = std::make_unique<BusyDevice>();
        place(config_.busy_at, *busy_);
    }
}

SimulatedPc::~SimulatedPc() {
    // channels_ is destroyed before machine_, so the machine must let go of the channel pointers
    // first.
    machine_->attach_ide_channel(0, nullptr);
    machine_->attach_ide_channel(1, nullptr);
}

void SimulatedPc::finish_flash_operations() {
    // Longer than any erase of any part takes, even at its maximum and slowed down.
    constexpr std::uint64_t AFTERWARDS_US = 3'600ULL * 1'000'000;
    // Called for its effect, not its answer: asking about a moment one hour ahead lets the chip
    // complete pending work, while the machine's clock stays where it is.
    if (chip_) chip_->busy(machine_->clock().now_us() + AFTERWARDS_US);
}

void SimulatedPc::cut_power() {
    if (chip_) chip_->power_up(machine_->clock().now_us());
}

void SimulatedPc::place(int position, IdeDevice& device) {
    // Position 3 gives index 2, which is channel 1, device 0; position 4 gives channel 1, device
    // 1.
    const int index = position - 1;
    channels_[static_cast<std::size_t>(index / 2)].attach(static_cast<std::uint8_t>(index % 2),
                                                          device);
}

std::vector<std::uint8_t> SimulatedPc::flash_contents() const {
    if (!chip_) return {};
    chip_->busy(machine_->clock().now_us());
    const auto array = std::as_const(*chip_).contents();
    return {array.begin(), array.end()};
}

}  // namespace odflash::sim
