#include "image/image_bank.hpp"

#include <cassert>

#include "run/flash_banks.hpp"

namespace odflash {

void ImageBank::place_cursor(std::uint16_t bank_offset) {
    bank_buffer_index_ = static_cast<std::uint8_t>(bank_offset >> 15);
    bank_buffer_offset_ = static_cast<std::uint16_t>(bank_offset & 0x7FFF);
}

void ImageBank::rewind() {
    bank_buffer_offset_ = 0;
    bank_buffer_index_ = 0;
}

void ImageBank::advance() {
    bank_buffer_offset_ = static_cast<std::uint16_t>(bank_buffer_offset_ + BLOCK_BYTES);
    if (bank_buffer_offset_ == BLOCK_SIZE_BYTES) {
        bank_buffer_offset_ = 0;
        ++bank_buffer_index_;
    }
}

std::span<const std::uint8_t, BLOCK_BYTES> ImageBank::block_at_cursor() const {
    assert(bank_buffer_index_ < bank_buffers.size());
    assert(bank_buffers[bank_buffer_index_] != nullptr);
    assert(bank_buffer_offset_ <= BLOCK_SIZE_BYTES - BLOCK_BYTES);
    return std::span<const std::uint8_t, BLOCK_BYTES>(
        bank_buffers[bank_buffer_index_].get() + bank_buffer_offset_, BLOCK_BYTES);
}

}  // namespace odflash
