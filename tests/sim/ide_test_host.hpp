#pragma once
// A host for the device tests: a simulated PC with both IDE channels, and the register accesses
// a driver makes, with this test's own reading of the task-file layout and the status bits.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "platform/sim/ide_channel.hpp"
#include "platform/sim/sim_machine.hpp"

namespace ide_test {

// Command block offsets and the control block port, from the ATA register map.
inline constexpr std::uint16_t DATA = 0;
inline constexpr std::uint16_t ERROR = 1;         // read
inline constexpr std::uint16_t FEATURES = 1;      // write
inline constexpr std::uint16_t SECTOR_COUNT = 2;  // interrupt reason on packet devices
inline constexpr std::uint16_t SECTOR_NUMBER = 3;
inline constexpr std::uint16_t CYLINDER_LOW = 4;   // byte count low on packet devices
inline constexpr std::uint16_t CYLINDER_HIGH = 5;  // byte count high
inline constexpr std::uint16_t DEVICE_HEAD = 6;
inline constexpr std::uint16_t STATUS = 7;          // read
inline constexpr std::uint16_t COMMAND = 7;         // write
inline constexpr std::uint16_t ALT_STATUS = 0x206;  // from the command block base (3F6h, 376h)
inline constexpr std::uint16_t DEVICE_CONTROL = 0x206;

inline constexpr std::uint16_t PRIMARY_BASE = 0x1F0;
inline constexpr std::uint16_t SECONDARY_BASE = 0x170;
inline constexpr std::uint8_t SELECT_DEVICE_0 = 0xA0;
inline constexpr std::uint8_t SELECT_DEVICE_1 = 0xB0;

inline constexpr std::uint8_t ST_BSY = 0x80;
inline constexpr std::uint8_t ST_DRDY = 0x40;
inline constexpr std::uint8_t ST_DF = 0x20;
inline constexpr std::uint8_t ST_DSC = 0x10;
inline constexpr std::uint8_t ST_DRQ = 0x08;
inline constexpr std::uint8_t ST_ERR = 0x01;

inline constexpr std::uint8_t CMD_DEVICE_RESET = 0x08;
inline constexpr std::uint8_t CMD_PACKET = 0xA0;
inline constexpr std::uint8_t CMD_IDENTIFY_PACKET_DEVICE = 0xA1;
inline constexpr std::uint8_t CMD_IDENTIFY_DEVICE = 0xEC;

// Interrupt reason values: CoD in bit 0, IO in bit 1.
inline constexpr std::uint8_t REASON_PACKET = 0x01;
inline constexpr std::uint8_t REASON_DATA_IN = 0x02;
inline constexpr std::uint8_t REASON_STATUS = 0x03;

using Cdb = std::array<std::uint8_t, 12>;
inline Cdb inquiry_cdb(std::uint8_t allocation) {
    return {0x12, 0, 0, 0, allocation};
}
inline Cdb start_stop_cdb() {
    return {0x1B};
}
inline Cdb request_sense_cdb() {
    return {0x03, 0, 0, 0, 18};
}

// The simulated PC with a channel on each of its two cables.
struct Pc {
    explicit Pc(odflash::sim::FloatingBus floating = odflash::sim::FloatingBus::AllOnes)
        : primary(floating), secondary(floating) {
        machine.attach_ide_channel(0, &primary);
        machine.attach_ide_channel(1, &secondary);
    }
    ~Pc() {
        machine.attach_ide_channel(0, nullptr);
        machine.attach_ide_channel(1, nullptr);
    }
    const odflash::sim::VirtualClock& clock() const { return machine.clock(); }
    void wait_us(std::uint64_t microseconds) { machine.clock().advance_us(microseconds); }

    odflash::sim::SimMachine machine;
    odflash::sim::IdeChannel primary;
    odflash::sim::IdeChannel secondary;
};

// What one PACKET command looked like from the host.
struct PacketRun {
    bool packet_requested = false;      // DRQ with interrupt reason CoD came
    std::vector<std::uint16_t> blocks;  // byte count of each data block
    std::vector<std::uint8_t> data;     // the bytes of all blocks
    std::uint8_t status = 0;            // after the last block
    std::uint8_t error = 0;
    std::uint8_t reason = 0;
};

class Host {
  public:
    Host(Pc& pc, std::uint16_t base) : pc_(pc), base_(base) {}

    std::uint8_t in(std::uint16_t reg) { return pc_.machine.port_in8(port(reg)); }
    void out(std::uint16_t reg, std::uint8_t value) { pc_.machine.port_out8(port(reg), value); }
    std::uint16_t in_data() { return pc_.machine.port_in16(port(DATA)); }
    void out_data(std::uint16_t value) { pc_.machine.port_out16(port(DATA), value); }
    std::uint8_t alt_status() { return in(ALT_STATUS); }
    void select(std::uint8_t device_head) { out(DEVICE_HEAD, device_head); }

    // Polls the alternate status every 10 us until the test holds; false on the time limit.
    bool wait_for(const std::function<bool(std::uint8_t)>& test,
                  std::uint64_t limit_us = 5'000'000) {
        const std::uint64_t end = pc_.clock().now_us() + limit_us;
        while (pc_.clock().now_us() < end) {
            if (test(alt_status())) {
                return true;
            }
            pc_.wait_us(10);
        }
        return false;
    }
    bool wait_not_busy(std::uint64_t limit_us = 5'000'000) {
        return wait_for([](std::uint8_t s) { return (s & ST_BSY) == 0; }, limit_us);
    }

    // A PIO PACKET command with the given byte count limit, read to its end.
    PacketRun packet(const Cdb& cdb, std::uint16_t byte_count_limit = 0) {
        PacketRun run;
        out(FEATURES, 0);
        out(CYLINDER_LOW, static_cast<std::uint8_t>(byte_count_limit));
        out(CYLINDER_HIGH, static_cast<std::uint8_t>(byte_count_limit >> 8));
        out(COMMAND, CMD_PACKET);
        wait_not_busy();
        std::uint8_t status = alt_status();
        if ((status & ST_DRQ) != 0 && in(SECTOR_COUNT) == REASON_PACKET) {
            run.packet_requested = true;
            for (std::size_t i = 0; i < cdb.size(); i += 2) {
                out_data(static_cast<std::uint16_t>(cdb[i] | cdb[i + 1] << 8));
            }
            for (;;) {
                wait_not_busy();
                status = alt_status();
                if ((status & ST_DRQ) == 0 || in(SECTOR_COUNT) != REASON_DATA_IN) {
                    break;
                }
                const std::uint16_t count =
                    static_cast<std::uint16_t>(in(CYLINDER_HIGH) << 8 | in(CYLINDER_LOW));
                run.blocks.push_back(count);
                for (std::uint16_t i = 0; i < count; i += 2) {
                    const std::uint16_t word = in_data();
                    run.data.push_back(static_cast<std::uint8_t>(word));
                    if (i + 1 < count) {
                        run.data.push_back(static_cast<std::uint8_t>(word >> 8));
                    }
                }
            }
        }
        run.status = in(STATUS);
        run.error = in(ERROR);
        run.reason = in(SECTOR_COUNT);
        return run;
    }

    // DEVICE RESET on the device selected before, waited out.
    std::uint8_t reset() {
        out(COMMAND, CMD_DEVICE_RESET);
        wait_not_busy();
        return in(STATUS);
    }

  private:
    std::uint16_t port(std::uint16_t reg) const { return static_cast<std::uint16_t>(base_ + reg); }

    Pc& pc_;
    std::uint16_t base_;
};

}  // namespace ide_test
