#pragma once
// A whole banked image read into memory with the update's reader, one bank after another, each
// bank's two blocks given back at once. The reader's own failures (a malformed file, no memory)
// and a malformed record end the run through the failures the reader was built with.

#include <cstdint>
#include <vector>

#include "image/hex_reader.hpp"
#include "run/fatal_error.hpp"
#include "run/resource_slots.hpp"

namespace odflash {

// No part takes more banks than the unknown row's 512 KiB: banks past these are counted, not
// kept.
inline constexpr std::uint32_t MAX_KEPT_BANKS = 8;

struct LoadedImage {
    std::vector<std::uint8_t> bytes;  // the kept banks, 64 KiB each
    std::uint32_t bank_count = 0;     // every bank of the file
};

// Reads from the file in slots.image_file to its end-of-file record.
LoadedImage load_whole_image(HexReader& reader, FatalErrorReporter& failures);

}  // namespace odflash
