#pragma once
// The bytes two images put into the flash, compared: the runs where they differ, as
// bank:offset ranges, and where one image goes on past the other's end.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace odflash::image_tool {

enum class DiffSide : std::uint8_t {
    Both,   // both images hold these addresses, with other bytes
    OnlyA,  // only the first image reaches them
    OnlyB,
};

struct DiffRun {
    std::uint64_t first = 0;  // flash addresses, inclusive
    std::uint64_t last = 0;
    DiffSide side = DiffSide::Both;
};

struct ImageDiff {
    std::vector<DiffRun> runs;  // the first runs, as many as are shown
    std::uint64_t run_count = 0;
    std::uint64_t differing_bytes = 0;
    bool equal() const { return run_count == 0; }
};

// Builds the difference of two images fed to it bank by bank, keeping only the runs shown.
class DiffBuilder {
  public:
    explicit DiffBuilder(std::size_t kept_runs) : kept_runs_(kept_runs) {}
    // The bytes both images hold from flash address `base` on.
    void compare(std::uint64_t base, std::span<const std::uint8_t> a,
                 std::span<const std::uint8_t> b);
    // Addresses only one image reaches.
    void only(DiffSide side, std::uint64_t first, std::uint64_t last);
    ImageDiff finish();

  private:
    void add(std::uint64_t first, std::uint64_t last, DiffSide side);
    void close_run();

    std::size_t kept_runs_;
    ImageDiff diff_;
    std::optional<DiffRun> open_run_;
};

ImageDiff diff_images(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// At most max_lines runs, then how many more, then the totals.
std::string diff_text(const std::string& a_name, const std::string& b_name, const ImageDiff& diff,
                      std::size_t max_lines, std::uint32_t a_banks, std::uint32_t b_banks);

}  // namespace odflash::image_tool
