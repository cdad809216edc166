#include "image/image_bank.hpp"

#include <cassert>

#include "run/flash_banks.hpp"

namespace odflash {

std::span<const std::uint8_t, BLOCK_BYTES> ImageBank::block_at_cursor() const {
    assert(bank_buffer_index < bank_buffers.size());
    assert(bank_buffers[bank_buffer_index] != nullptr);
    assert(bank_buffer_offset <= BLOCK_SIZE_BYTES - BLOCK_BYTES);
    return std::span<const std::uint8_t, BLOCK_BYTES>(
        bank_buffers[bank_buffer_index] + bank_buffer_offset, BLOCK_BYTES);
}

}  // namespace odflash
