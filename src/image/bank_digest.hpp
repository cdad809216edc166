#pragma once
// SHA-256 (FIPS 180-4) of a bank as the update will write it. The read-through before the first
// erase remembers one for each bank, and the write pass, which reads the file again, compares
// before it writes: a file changed in between, or a medium that gave other bytes the second
// time, can then never put bytes into the flash that were not checked.

#include <array>
#include <cstdint>
#include <span>

namespace odflash {

using BankDigest = std::array<std::uint8_t, 32>;

class Sha256 {
  public:
    Sha256();
    void add(std::span<const std::uint8_t> bytes);
    BankDigest finish();

  private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pending_bytes_ = 0;
    std::uint64_t total_bytes_ = 0;
};

// The digest of a bank held in two 32 KiB blocks, slot 0 first.
BankDigest digest_bank(std::span<const std::uint8_t> low_block,
                       std::span<const std::uint8_t> high_block);

}  // namespace odflash
