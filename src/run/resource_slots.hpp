#pragma once
// What a run holds that fatal_error must give back: the open image file and the two 32 KiB
// blocks one bank of the image is read into. A slot is empty or holds a live resource, which
// goes back when the slot is emptied; the handle empties the slot before the resource goes
// back, so nothing is given back twice, even by a fatal error that interrupts a release.

#include <array>
#include <cstddef>

#include "platform/file_system.hpp"
#include "platform/machine.hpp"
#include "run/flash_banks.hpp"

namespace odflash {

// Slot 0 for bank offsets 0000h-7FFFh, slot 1 for 8000h-FFFFh.
using BankBuffers = std::array<MemoryBlock, BANK_BYTES / BLOCK_SIZE_BYTES>;

struct ResourceSlots {
    TextFileHandle image_file;
    BankBuffers bank_buffers;

    void close_image_file() { image_file.reset(); }

    void release_bank_buffer(std::size_t slot) { bank_buffers[slot].reset(); }

    void release_bank_buffers() {
        for (std::size_t slot = 0; slot < bank_buffers.size(); ++slot) {
            release_bank_buffer(slot);
        }
    }

    // The file first, then the blocks in slot order.
    void release_all() {
        close_image_file();
        release_bank_buffers();
    }
};

}  // namespace odflash
