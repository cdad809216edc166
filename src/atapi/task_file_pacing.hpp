#pragma once
// How the task file paces its waits for the drive. Its callers wait through its operations and
// need none of this; the task file's own code and the tests that count its reads and pauses
// include it.

#include <cstdint>

namespace odflash {

// Polls of the ATAPI primitives: at most this many pauses between status reads.
inline constexpr int DRIVE_WAIT_PAUSES = 200;
inline constexpr std::uint16_t RESET_PAUSE_MS = 10;
inline constexpr std::uint16_t STOP_READY_PAUSE_MS = 5;
inline constexpr std::uint16_t STOP_COMPLETE_PAUSE_MS = 20;
inline constexpr std::uint16_t INQUIRY_READY_PAUSE_MS = 10;
inline constexpr std::uint16_t INQUIRY_PACKET_PAUSE_MS = 15;
inline constexpr std::uint16_t INQUIRY_DATA_PAUSE_MS = 10;

// wait_status polls back to back and gives up after this many status reads. At about 1 us a
// read on an ISA-speed bus that is some three seconds: far longer than a drive in download mode
// needs between two flash cycles, short enough that a drive that went away ends the run with an
// error instead of hanging the PC.
inline constexpr std::uint32_t WAIT_STATUS_READ_LIMIT = 3'000'000;

}  // namespace odflash
