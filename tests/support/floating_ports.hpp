#pragma once
// Ports with nothing behind them, for a test of the real back end that never touches the bus:
// every read floats to all ones and every write goes nowhere.

#include <cstdint>

#include "platform/linux/port_io.hpp"

namespace odflash::testing {

class FloatingPorts final : public PortIo {
  public:
    std::uint8_t in8(std::uint16_t) override { return 0xFF; }
    std::uint16_t in16(std::uint16_t) override { return 0xFFFF; }
    std::uint32_t in32(std::uint16_t) override { return 0xFFFF'FFFF; }
    void out8(std::uint16_t, std::uint8_t) override {}
    void out16(std::uint16_t, std::uint16_t) override {}
    void out32(std::uint16_t, std::uint32_t) override {}
};

}  // namespace odflash::testing
