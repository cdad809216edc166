// The text-mode file reader under libFuzzer: the input is a file's bytes, read back through the
// reader in memory both a byte at a time and in blocks of varying size (taken from the input's
// first byte), and held against DOS's text mode read independently here: carriage returns
// dropped, the first 1Ah ending the file, then -1 for ever.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/host_text_file.hpp"

namespace {

void require(bool holds) {
    if (!holds) __builtin_trap();
}

std::vector<std::uint8_t> dos_text(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < size && data[i] != 0x1A; ++i) {
        if (data[i] != 0x0D) out.push_back(data[i]);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::vector<std::uint8_t> expected = dos_text(data, size);

    const auto by_byte = odflash::make_memory_text_file(bytes);
    std::vector<std::uint8_t> read;
    for (int byte; (byte = by_byte->read_byte()) >= 0;) {
        require(byte <= 0xFF);
        read.push_back(static_cast<std::uint8_t>(byte));
        require(read.size() <= size);
    }
    require(read == expected);
    require(by_byte->read_byte() == -1);

    const std::size_t chunk = size == 0 ? 1 : data[0] % 37 + 1;
    const auto by_block = odflash::make_memory_text_file(bytes);
    std::vector<std::uint8_t> blocks;
    std::vector<std::uint8_t> buffer(chunk);
    for (;;) {
        const std::size_t got = by_block->read_bytes(buffer.data(), chunk);
        require(got <= chunk);
        blocks.insert(blocks.end(), buffer.begin(),
                      buffer.begin() + static_cast<std::ptrdiff_t>(got));
        if (got < chunk) break;
    }
    require(blocks == expected);
    require(by_block->read_bytes(buffer.data(), chunk) == 0);
    return 0;
}
