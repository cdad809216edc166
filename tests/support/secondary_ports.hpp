#pragma once
// The drive's registers on the secondary channel (command block 170h-177h, control 376h), as the
// tests that drive the simulated PC through its ports, or read its trace, name them. Tests keep
// these apart from the tool's own constants, so that a wrong port in the tool shows.

#include <cstdint>

namespace odflash::test::secondary {

inline constexpr std::uint16_t FEATURES = 0x171;
inline constexpr std::uint16_t SECTOR_COUNT = 0x172;
inline constexpr std::uint16_t SECTOR_NUMBER = 0x173;
inline constexpr std::uint16_t CYLINDER_LOW = 0x174;
inline constexpr std::uint16_t CYLINDER_HIGH = 0x175;
inline constexpr std::uint16_t DEVICE_HEAD = 0x176;
inline constexpr std::uint16_t COMMAND = 0x177;  // status when read
inline constexpr std::uint16_t ALTERNATE_STATUS = 0x376;

}  // namespace odflash::test::secondary
