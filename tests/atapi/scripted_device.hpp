#pragma once
// A test double for one IDE device whose status follows a script in virtual time, so that a
// test can make the drive busy, requesting data or failing for exactly as long as it needs.
// Each script is a list of (microseconds after its event, status) steps; events are power-up,
// a command, the last word of a packet and the last word of the data read. It latches register
// writes and hands out data words; it knows nothing of the tool.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/sim/ide_device.hpp"
#include "platform/sim/virtual_clock.hpp"

namespace odflash::test {

using StatusScript = std::vector<std::pair<std::uint64_t, std::uint8_t>>;

class ScriptedDevice final : public sim::IdeDevice {
  public:
    explicit ScriptedDevice(sim::VirtualClock& clock, StatusScript at_power_up = {{0, 0x00}})
        : clock_(clock), at_power_up_(std::move(at_power_up)) {
        start(at_power_up_);
    }

    // Scripts taken when the event happens; commands without a script are ignored.
    std::map<std::uint8_t, StatusScript> after_command;
    StatusScript after_packet{{0, 0x50}};
    StatusScript after_data{{0, 0x50}};
    std::vector<std::uint16_t> data_words;  // handed out after a packet, one per data read

    // Starts a script now.
    void start(const StatusScript& script) {
        script_ = script;
        event_us_ = clock_.now_us();
    }

    std::uint8_t status() override {
        const std::uint64_t elapsed = clock_.now_us() - event_us_;
        std::uint8_t value = 0x00;
        for (const auto& [offset_us, step_status] : script_) {
            if (offset_us <= elapsed) {
                value = step_status;
            }
        }
        return value;
    }

    std::uint8_t read_register(sim::IdeRegister reg) override {
        return registers_[static_cast<std::uint8_t>(reg)];
    }
    void write_register(sim::IdeRegister reg, std::uint8_t value) override {
        registers_[static_cast<std::uint8_t>(reg)] = value;
    }
    std::uint8_t latched(sim::IdeRegister reg) const {
        const auto found = registers_.find(static_cast<std::uint8_t>(reg));
        return found == registers_.end() ? 0 : found->second;
    }

    void write_command(std::uint8_t command) override {
        commands.push_back(command);
        packet_words_ = 0;
        data_index_ = 0;
        const auto found = after_command.find(command);
        if (found != after_command.end()) {
            start(found->second);
        }
    }

    std::uint16_t read_data() override {
        if (data_index_ >= data_words.size()) {
            return 0;
        }
        const std::uint16_t word = data_words[data_index_++];
        if (data_index_ == data_words.size()) {
            start(after_data);
        }
        return word;
    }
    void write_data(std::uint16_t value) override {
        packet.push_back(value);
        if (++packet_words_ == PACKET_WORDS) {
            start(after_packet);
        }
    }
    void power_up() override { start(at_power_up_); }

    std::vector<std::uint8_t> commands;  // every command the device was given
    std::vector<std::uint16_t> packet;   // every word written to the data register

  private:
    static constexpr std::size_t PACKET_WORDS = 6;

    sim::VirtualClock& clock_;
    StatusScript at_power_up_;
    StatusScript script_;
    std::uint64_t event_us_ = 0;
    std::map<std::uint8_t, std::uint8_t> registers_;
    std::size_t packet_words_ = 0;
    std::size_t data_index_ = 0;
};

}  // namespace odflash::test
