#pragma once
// What a power cut left in the drive's flash. The tool had no chance to say, so the harness
// says it from the flash as it was saved: untouched (what it held before the run), written
// (all of the update's image in place), or partly written, with the first bank and block that
// differ from the image. After the cut the drive starts again out of download mode.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/exit_report.hpp"

namespace odflash::sim {

// The image an update run was writing, as the update reads it.
struct UpdateImage {
    std::string name;  // NAME.HEX as the update names it
    std::vector<std::uint8_t> bytes;
};

// The image of `odflash NAME [position]`; none for another program, a usage request, or an
// image the update could not read (it never got as far as writing then).
std::optional<UpdateImage> read_update_image(const std::string& program,
                                             const std::vector<std::string>& arguments);

// The state line and the states of a run the power cut ended.
ExitReport judge_power_cut(const std::vector<std::uint8_t>& before,
                           const std::vector<std::uint8_t>& after,
                           const std::optional<UpdateImage>& image);

}  // namespace odflash::sim
