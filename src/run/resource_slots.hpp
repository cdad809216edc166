#pragma once
// What a run holds that fatal_error must give back: the open image file and the two 32 KiB
// blocks one bank of the image is read into. A slot is empty (nullptr) or holds a live resource;
// each release empties the slot before the resource goes back, so nothing is released twice, even
// by a fatal error that interrupts a release.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/machine.hpp"
#include "run/flash_banks.hpp"

namespace odflash {

// Slot 0 for bank offsets 0000h-7FFFh, slot 1 for 8000h-FFFFh.
using BankBuffers = std::array<std::uint8_t*, BANK_BYTES / BLOCK_SIZE_BYTES>;

struct ResourceSlots {
    TextFile* image_file = nullptr;
    BankBuffers bank_buffers{};

    void close_image_file(Machine& machine) {
        if (TextFile* const file = image_file; file != nullptr) {
            image_file = nullptr;
            machine.close_text_file(file);
        }
    }

    void release_bank_buffer(Machine& machine, std::size_t slot) {
        if (std::uint8_t* const block = bank_buffers[slot]; block != nullptr) {
            bank_buffers[slot] = nullptr;
            machine.release_block(block);
        }
    }

    void release_bank_buffers(Machine& machine) {
        for (std::size_t slot = 0; slot < bank_buffers.size(); ++slot) {
            release_bank_buffer(machine, slot);
        }
    }

    // The file first, then the blocks in slot order.
    void release_all(Machine& machine) {
        close_image_file(machine);
        release_bank_buffers(machine);
    }
};

}  // namespace odflash
