#pragma once
// The four legacy IDE positions a drive can sit on. Each position is a command block at a base
// port plus the device/head value that selects master or slave on that channel; the alternate
// status register of the channel lies ALTERNATE_STATUS_OFFSET above the base.

#include <array>
#include <cstdint>
#include <string_view>

namespace odflash {

struct DrivePositionEntry {
    std::uint8_t number;               // 1 to 4, as the operator names it
    std::uint16_t command_block_base;  // the task-file base port
    std::uint8_t device_head;          // device/head value: A0h master, B0h slave
    std::string_view label;            // as shown in the DRIVE on PORT field
};

inline constexpr std::array<DrivePositionEntry, 4> DRIVE_POSITIONS{{
    {1, 0x1F0, 0xA0, "PRIMARY MASTER"},
    {2, 0x1F0, 0xB0, "PRIMARY SLAVE"},
    {3, 0x170, 0xA0, "SECONDARY MASTER"},
    {4, 0x170, 0xB0, "SECONDARY SLAVE"},
}};

// 3F6h on the primary channel, 376h on the secondary.
inline constexpr std::uint16_t ALTERNATE_STATUS_OFFSET = 0x206;

// Widest label, and so the width of the DRIVE on PORT field that discovery keeps clean.
inline constexpr std::size_t DRIVE_POSITION_LABEL_WIDTH = 16;

// The entry for a position number, or nullptr for anything but 1 to 4.
constexpr const DrivePositionEntry* find_drive_position(std::uint8_t number) {
    for (const DrivePositionEntry& entry : DRIVE_POSITIONS) {
        if (entry.number == number) {
            return &entry;
        }
    }
    return nullptr;
}

static_assert(find_drive_position(3)->command_block_base == 0x170);
static_assert(find_drive_position(0) == nullptr && find_drive_position(5) == nullptr);

}  // namespace odflash
