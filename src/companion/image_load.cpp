/*
 * Collects the banks of an image into one contiguous buffer, so that a flash address can index it
 * directly.
 */
#include "companion/image_load.hpp"

namespace odflash {

LoadedImage load_whole_image(HexReader& reader, FatalErrorReporter& failures) {
    LoadedImage image;
    for (;;) {
        const BankRead result = reader.load_hex_bank();
        if (result != BankRead::EndOfFile && result != BankRead::EndOfBank) {
            reader.release_bank();
            raise_fatal_error(failures, ErrorCode::InputFormat);
        }
        if (image.bank_count < MAX_KEPT_BANKS) {
            for (std::size_t slot = 0; slot < 2; ++slot) {
                // Copied before release_bank() gives the buffers back.
                const std::uint8_t* block = reader.bank.bank_buffers[slot].get();
                image.bytes.insert(image.bytes.end(), block, block + BLOCK_SIZE_BYTES);
            }
        }
        // Stops at the maximum, as a wrap to 0 would make a huge image look small.
        if (image.bank_count != UINT32_MAX) {
            ++image.bank_count;
        }
        reader.release_bank();
        // The bank that ends the file has been added too, so bank_count is at least 1.
        if (result == BankRead::EndOfFile) {
            return image;
        }
    }
}

}  // namespace odflash
