#pragma once
// What a run holds that fatal_error must give back: the open image file and the two 32 KiB
// blocks one bank of the image is read into. A slot is empty (nullptr) or holds a live resource;
// each release empties the slot before the resource goes back, so nothing is released twice, even
// by a fatal error that interrupts a release. The file closes when its handle goes.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/machine.hpp"
#include "run/flash_banks.hpp"

namespace odflash {

// Slot 0 for bank offsets 0000h-7FFFh, slot 1 for 8000h-FFFFh.
using BankBuffers = std::array<std::uint8_t*, BANK_BYTES / BLOCK_SIZE_BYTES>;

struct ResourceSlots {
    TextFileHandle image_file;
    BankBuffers bank_buffers{};

    void close_image_file() { image_file.reset(); }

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
        close_image_file();
        release_bank_buffers(machine);
    }
};

}  // namespace odflash
