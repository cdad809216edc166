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

class ImageBank {
  public:
    explicit ImageBank(ResourceSlots& slots) : bank_buffers(slots.bank_buffers) {}

    // The run's slots, not the bank's own: fatal_error must be able to release whatever is
    // held at any moment.
    BankBuffers& bank_buffers;

    // Cursor: the slot and offset of the byte being stored, or of the next block to write.
    std::uint8_t bank_buffer_index() const { return bank_buffer_index_; }
    std::uint16_t bank_buffer_offset() const { return bank_buffer_offset_; }
    // The cursor on a byte of the bank: bit 15 of the offset picks the slot.
    void place_cursor(std::uint16_t bank_offset);
    // The cursor on the bank's first block.
    void rewind();
    // The cursor on the next 128-byte block: from the end of slot 0 on to the start of slot 1,
    // and from the last block of slot 1 past the end of the bank.
    void advance();

    // Bytes per bank; 10000h after every load_hex_bank.
    std::uint32_t bank_length() const { return bank_length_; }
    void set_bank_length(std::uint32_t length) { bank_length_ = length; }

    // The 128 bytes at the cursor. The cursor must stand on a block boundary inside a slot that
    // holds a block (slot 0 or 1 after load_hex_bank).
    std::span<const std::uint8_t, BLOCK_BYTES> block_at_cursor() const;

  private:
    std::uint8_t bank_buffer_index_ = 0;
    std::uint16_t bank_buffer_offset_ = 0;
    std::uint32_t bank_length_ = 0;
};

}  // namespace odflash
