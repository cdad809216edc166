#pragma once
// Drives a FlashChip the way the drive's bus does: one (address, data, time) cycle at a time on
// a virtual clock. The command bytes here are the data sheets' JEDEC sequences, written out
// independently of the chip model.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/sim/chip_faults.hpp"
#include "platform/sim/chip_models.hpp"
#include "platform/sim/flash_chip.hpp"

namespace odflash::sim::test {

inline constexpr std::uint32_t UNLOCK_ADDRESS_1 = 0x5555;
inline constexpr std::uint32_t UNLOCK_ADDRESS_2 = 0x2AAA;
inline constexpr std::uint8_t TOGGLE_BIT = 0x40;
inline constexpr std::uint8_t POLL_BIT = 0x80;
inline constexpr std::uint8_t TIMEOUT_BIT = 0x20;
inline constexpr std::uint8_t WINDOW_BIT = 0x08;

class ChipBench {
  public:
    explicit ChipBench(const ChipModel& model, const ChipFaults& faults = {},
                       ChipTiming timing = ChipTiming::Typical, std::uint64_t seed = 1)
        : chip(model, faults, seed, timing) {}

    FlashChip chip;
    std::uint64_t now_us = 10000;  // well past any power-up write inhibit
    std::uint32_t cycle_us = 10;   // one bus cycle through the drive

    void write(std::uint32_t address, std::uint8_t data) {
        now_us += cycle_us;
        chip.write(address, data, now_us);
    }
    std::uint8_t read(std::uint32_t address) {
        now_us += cycle_us;
        return chip.read(address, now_us);
    }
    // Lets virtual time pass; the part's timers run out as they would on the bus.
    void wait_us(std::uint64_t us) {
        now_us += us;
        chip.busy(now_us);
    }

    void command(std::uint8_t code) {
        write(UNLOCK_ADDRESS_1, 0xAA);
        write(UNLOCK_ADDRESS_2, 0x55);
        write(UNLOCK_ADDRESS_1, code);
    }
    void setup_command(std::uint8_t code, std::uint32_t address = UNLOCK_ADDRESS_1) {
        command(0x80);
        write(UNLOCK_ADDRESS_1, 0xAA);
        write(UNLOCK_ADDRESS_2, 0x55);
        write(address, code);
    }
    void enter_id() { command(0x90); }
    void exit_id() { command(0xF0); }

    // Polls DQ6 at an address until it stops toggling, as a tool does; the virtual time it
    // took, or -1 when it still toggles after the limit.
    std::int64_t wait_ready(std::uint32_t address = 0, std::uint64_t limit_us = 200'000'000) {
        const std::uint64_t start = now_us;
        std::uint8_t earlier = read(address);
        while (now_us - start < limit_us) {
            const std::uint8_t later = read(address);
            if (((earlier ^ later) & TOGGLE_BIT) == 0)
                return static_cast<std::int64_t>(now_us - start);
            earlier = later;
        }
        return -1;
    }

    // The part's own program sequence for one byte, then the wait.
    void program_byte(std::uint32_t address, std::uint8_t data) {
        command(0xA0);
        write(address, data);
    }

    // A prefixed page load of `bytes` at `address`, back to back.
    void load_page(std::uint32_t address, std::span<const std::uint8_t> bytes,
                   bool prefixed = true) {
        if (prefixed) command(0xA0);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            write(address + static_cast<std::uint32_t>(i), bytes[i]);
    }

    bool array_equals(std::uint32_t start, std::span<const std::uint8_t> expected) const {
        const auto contents = chip.contents();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (contents[start + i] != expected[i]) return false;
        }
        return true;
    }
    bool all_bytes(std::uint32_t start, std::uint32_t size, std::uint8_t value) const {
        const auto contents = chip.contents();
        for (std::uint32_t i = 0; i < size; ++i) {
            if (contents[start + i] != value) return false;
        }
        return true;
    }
    void fill(std::uint8_t value) {
        for (auto& byte : chip.contents()) byte = value;
    }
};

// Every model by name, for parameterised tests.
inline std::vector<std::string> model_names(bool (*keep)(const ChipModel&)) {
    std::vector<std::string> names;
    for (const ChipModel& model : chip_models()) {
        if (keep(model)) names.emplace_back(model.name);
    }
    return names;
}

inline const ChipModel& model_named(const std::string& name) {
    const ChipModel* model = find_chip_model(name);
    if (model == nullptr) throw std::runtime_error("no chip model " + name);
    return *model;
}

inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 37 + (i >> 3));
    return bytes;
}

inline std::string test_name(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}

}  // namespace odflash::sim::test
