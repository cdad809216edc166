#pragma once
// One 64 KiB bank of the firmware image, held in two 32 KiB blocks in the run's resource slots
// (slot 0 for bank offsets 0000h-7FFFh, slot 1 for 8000h-FFFFh), with the cursor from which the
// bank is written into the flash in 128-byte blocks.

#include <array>
#include <cstdint>
#include <span>

#include "run/flash_banks.hpp"
#include "run/resource_slots.hpp"

namespace odflash {

struct ImageBank {
    explicit ImageBank(ResourceSlots& slots) : bank_buffers(slots.bank_buffers) {}

    // The run's slots: fatal_error must be able to release whatever is held at any moment.
    BankBuffers& bank_buffers;
    // Cursor: the slot and offset of the byte being stored, or of the next block to write.
    std::uint8_t bank_buffer_index = 0;
    std::uint16_t bank_buffer_offset = 0;
    // Bytes per bank; 10000h after every load_hex_bank.
    std::uint32_t bank_length = 0;

    // The 128 bytes at the cursor. The cursor must stand on a block boundary inside a slot that
    // holds a block (slot 0 or 1 after load_hex_bank).
    std::span<const std::uint8_t, BLOCK_BYTES> block_at_cursor() const;
};

}  // namespace odflash
