#pragma once
// The simulated PC's time in microseconds. Nothing sleeps: port accesses and pauses advance it.

#include <cstdint>

namespace odflash::sim {

class VirtualClock {
  public:
    std::uint64_t now_us() const { return now_us_; }
    void advance_us(std::uint64_t microseconds) { now_us_ += microseconds; }

  private:
    std::uint64_t now_us_ = 0;
};

}  // namespace odflash::sim
