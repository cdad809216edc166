#pragma once
// The drive's flash bus read back from a port trace, as the drive's firmware decodes its
// registers: a cycle opens with code 15h in sector count (95h when address bit 16 is set, a flag
// every code of the cycle carries); the address stands in features (bits 17-18) and cylinder high
// and low; then 20h 08h reads the flash byte into sector number, which the host reads next, or
// 20h 42h 01h writes the byte placed in sector number. The tests read the tool's cycles this way
// with their own register constants, so a cycle the tool gets wrong does not count as one.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/secondary_ports.hpp"

namespace odflash::test {

struct BusCycle {
    bool write;
    std::uint32_t address;
    std::uint8_t data;  // for a read, what the host read from sector number after it
    bool operator==(const BusCycle&) const = default;
};

class FlashCycleReader {
  public:
    // One line of the trace ("out8 173 aa", "in8 173 5a"); the other lines are passed over.
    void read_line(const char* line) {
        unsigned port = 0;
        unsigned value = 0;
        if (std::sscanf(line, "out8 %x %x", &port, &value) == 2) {
            written(port, value);
        } else if (std::sscanf(line, "in8 %x %x", &port, &value) == 2 &&
                   port == secondary::SECTOR_NUMBER && read_pending_) {
            cycles_.back().data = static_cast<std::uint8_t>(value);
            read_pending_ = false;
        }
    }
    void read_line(const std::string& line) { read_line(line.c_str()); }

    // Every complete cycle so far, in bus order.
    const std::vector<BusCycle>& cycles() const { return cycles_; }

  private:
    enum class Step : std::uint8_t { Closed, Opened, Strobed, Pulsed };

    void written(unsigned port, unsigned value) {
        switch (port) {
            case secondary::FEATURES:
                features_ = value & 0x03;
                return;
            case secondary::CYLINDER_HIGH:
                high_ = value;
                return;
            case secondary::CYLINDER_LOW:
                low_ = value;
                return;
            case secondary::SECTOR_NUMBER:
                data_ = static_cast<std::uint8_t>(value);
                return;
            case secondary::SECTOR_COUNT:
                code(value);
                return;
            default:
                return;
        }
    }

    void code(unsigned value) {
        const unsigned base = value & 0x7F;
        const unsigned flag = value & 0x80;
        read_pending_ = false;
        if (base == 0x15) {
            flag_ = flag;
            step_ = Step::Opened;
            return;
        }
        if (step_ == Step::Closed || flag != flag_) {
            step_ = Step::Closed;
            return;
        }
        if (step_ == Step::Opened && base == 0x20) {
            step_ = Step::Strobed;
        } else if (step_ == Step::Strobed && base == 0x08) {
            cycles_.push_back({false, address(), 0});
            read_pending_ = true;
            step_ = Step::Opened;
        } else if (step_ == Step::Strobed && base == 0x42) {
            step_ = Step::Pulsed;
        } else if (step_ == Step::Pulsed && base == 0x01) {
            cycles_.push_back({true, address(), data_});
            step_ = Step::Opened;
        } else {
            step_ = Step::Closed;
        }
    }

    std::uint32_t address() const {
        return features_ << 17 | (flag_ != 0 ? 0x10000U : 0U) | high_ << 8 | low_;
    }

    std::vector<BusCycle> cycles_;
    Step step_ = Step::Closed;
    std::uint32_t features_ = 0;
    std::uint32_t high_ = 0;
    std::uint32_t low_ = 0;
    unsigned flag_ = 0;
    std::uint8_t data_ = 0;
    bool read_pending_ = false;
};

// The flash cycles of a whole trace.
inline std::vector<BusCycle> flash_cycles(const std::vector<std::string>& trace) {
    FlashCycleReader reader;
    for (const std::string& line : trace) reader.read_line(line);
    return reader.cycles();
}

}  // namespace odflash::test
