#pragma once
// A flash part behind the drive's download-mode bus, modelled from its data sheet: the JEDEC
// command state machine, autoselect, byte program or page write, erase on the real block layout,
// busy times in virtual time and the status bits of its family.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace odflash::sim {

struct ChipModel;   // one row of the data-sheet table (chip_models.hpp)
struct ChipFaults;  // injectable misbehaviour (chip_faults.hpp)

// Which end of the data sheet's busy-time range the part takes (--timing typical|max).
enum class ChipTiming : std::uint8_t { Typical, Maximum };

class FlashChip {
  public:
    // Keeps copies of the model and the faults; the array starts erased (FFh). The part counts
    // as powered up at virtual time 0.
    FlashChip(const ChipModel& model, const ChipFaults& faults, std::uint64_t seed,
              ChipTiming timing = ChipTiming::Typical);
    ~FlashChip();
    FlashChip(FlashChip&&) noexcept;
    FlashChip& operator=(FlashChip&&) noexcept;

    // One bus cycle at the chip's pins; now_us is the virtual clock. Address bits above the
    // chip's size mirror.
    std::uint8_t read(std::uint32_t address, std::uint64_t now_us);
    void write(std::uint32_t address, std::uint8_t data, std::uint64_t now_us);

    // The array as raw bytes, the part's real size (the --flash file). Timers run only when the
    // part is accessed: call busy(now) first to see an operation that has ended since.
    std::span<std::uint8_t> contents();
    std::span<const std::uint8_t> contents() const;
    const ChipModel& model() const;

    // Power cycle: back to reading the array, pending operations finished or lost. An
    // operation cut short leaves its bytes indeterminate (seeded).
    void power_up(std::uint64_t now_us);

    // True while an internal operation runs or is held by an erase suspend; lets the part's
    // timers catch up with now_us.
    bool busy(std::uint64_t now_us);
    bool sdp_enabled() const;
    // Erase operations (a sector's or the whole chip's) and program operations (a byte, or a
    // page written) the part has started since it was made.
    std::uint32_t erases_started() const;
    std::uint32_t programs_started() const;
    bool block_locked(std::uint32_t address) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace odflash::sim
