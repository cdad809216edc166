/*
 * Gathers a HEX image bank by bank until the reader reports the end of the file.
 */
#include "companion/image_load.hpp"

namespace odflash {

LoadedImage load_whole_image(HexReader& reader, FatalErrorReporter& failures) {
    LoadedImage image;
    for (;;) {
        const std::int16_t result = reader.load_hex_bank();
        if (result != HEX_END_OF_FILE && result != HEX_END_OF_BANK) {
            reader.release_bank();
            raise_fatal_error(failures, ErrorCode::InputFormat);
        }
        // A file of ten banks yields 512 KiB of bytes but a bank_count of 10, so the caller can
        // still tell that it is too long.
        if (image.bank_count < MAX_KEPT_BANKS) {
            for (std::size_t slot = 0; slot < 2; ++slot) {
                const std::uint8_t* block = reader.bank.bank_buffers[slot];
                image.bytes.insert(image.bytes.end(), block, block + BLOCK_SIZE_BYTES);
            }
        }
        // Holds at the maximum instead of wrapping to 0. A returned image has a count of at least
        // 1, which callers may subtract from.
        if (image.bank_count != UINT32_MAX) {
            ++image.bank_count;
        }
        // Has to follow the copy, which reads from the reader's own buffers.
        reader.release_bank();
        if (result == HEX_END_OF_FILE) {
            return image;
        }
    }
}

}  // namespace odflash
