#pragma once
// What a run holds that fatal_error must give back: the open image file and up to four 32 KiB
// image blocks. A slot is empty (nullptr) or holds a live resource; whoever releases a resource
// empties its slot at once, so nothing is released twice.

#include <array>
#include <cstdint>

#include "platform/machine.hpp"

namespace odflash {

struct ResourceSlots {
    TextFile* image_file = nullptr;
    std::array<std::uint8_t*, 4> bank_buffers{};
};

}  // namespace odflash
