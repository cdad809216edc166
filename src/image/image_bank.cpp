/*
 * Gives a view of the 128 bytes at the cursor straight from the slot's memory, so it is valid only
 * while that block is held.
 */
#include "image/image_bank.hpp"

#include <cassert>

namespace odflash {

std::span<const std::uint8_t, IMAGE_BLOCK_BYTES> ImageBank::block_at_cursor() const {
    assert(bank_buffer_index < bank_buffers.size());
    assert(bank_buffers[bank_buffer_index] != nullptr);
    assert(bank_buffer_offset <= BLOCK_SIZE_BYTES - IMAGE_BLOCK_BYTES);
    return std::span<const std::uint8_t, IMAGE_BLOCK_BYTES>(
        bank_buffers[bank_buffer_index] + bank_buffer_offset, IMAGE_BLOCK_BYTES);
}

}  // namespace odflash
