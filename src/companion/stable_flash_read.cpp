#include "companion/stable_flash_read.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace odflash {

namespace {

// Reads after the first two disagreed: the update's six attempts a block in each order, so
// that a block whose every read of one order catches a flipped bit still has enough of the
// other.
constexpr int BLOCK_REREADS = 12;
// Reads in a row of one address that must agree before the part counts as memory there.
constexpr int MEMORY_CHECK_READS = 4;
// Such checks before the part counts as answering its status: a flipped bit spoils one now and
// then, a toggling status bit every one.
constexpr int MEMORY_CHECKS = 7;

}  // namespace

std::string flash_read_failure(BlockRead read, std::uint32_t address) {
    char where[16];
    std::snprintf(where, sizeof where, "%05Xh", static_cast<unsigned>(address));
    switch (read) {
        case BlockRead::BusFailed:
            return "the drive did not answer a read of the flash at " + std::string(where);
        case BlockRead::NotMemory:
            return "the flash part answered its status instead of its data at " +
                   std::string(where) + ": " + std::to_string(MEMORY_CHECK_READS) +
                   " reads in a row of that address never agreed, as while the part is busy "
                   "with an erase or a program or stuck in one; nothing it answered was kept";
        default:
            break;
    }
    return "the flash block at " + std::string(where) + " never read the same in " +
           std::to_string(BLOCK_REREADS + 2) + " reads, up and down; nothing of it was kept";
}

std::string_view flash_read_detail(BlockRead read) {
    switch (read) {
        case BlockRead::NotMemory:
            return "part answers status, not data";
        case BlockRead::Unstable:
            return "a block never read the same";
        default:
            return {};
    }
}

StableFlashReader::StableFlashReader(FlashBus& flash_bus) : flash_bus_(flash_bus) {}

bool StableFlashReader::read_once(std::uint32_t address,
                                  std::span<std::uint8_t, READ_BLOCK_BYTES> block) {
    // read_range returns the number of bytes it got, so a short count means that a cycle failed
    // partway and the rest of the block was not filled.
    return flash_bus_.read_range(address, block) == block.size();
}

bool StableFlashReader::read_descending(std::uint32_t address,
                                        std::span<std::uint8_t, READ_BLOCK_BYTES> block) {
    // A block's addresses share bits 16 to 18: one features write serves them all.
    flash_bus_.begin_block(address);
    for (std::size_t k = block.size(); k-- > 0;) {
        if (flash_bus_.open_read(address + static_cast<std::uint32_t>(k)) == BusResult::GaveUp) {
            return false;
        }
        block[k] = flash_bus_.read_opened();
    }
    return true;
}

BlockRead StableFlashReader::check_reads_as_memory(std::uint32_t address) {
    // A bit the bus flips now and then spoils one check; a part that answers its status spoils
    // every one.
    for (int check = 0; check < MEMORY_CHECKS; ++check) {
        flash_bus_.begin_block(address);
        if (flash_bus_.open_read(address) == BusResult::GaveUp) {
            return BlockRead::BusFailed;
        }
        // Reading again without a new opening reads the same address again.
        const std::uint8_t first = flash_bus_.read_opened();
        bool agreed = true;
        for (int read = 1; read < MEMORY_CHECK_READS && agreed; ++read) {
            agreed = flash_bus_.read_opened() == first;
        }
        if (agreed) {
            return BlockRead::Stable;
        }
    }
    return BlockRead::NotMemory;
}

BlockRead StableFlashReader::read_stable(std::uint32_t address,
                                         std::span<std::uint8_t, READ_BLOCK_BYTES> block) {
    if (const BlockRead memory = check_reads_as_memory(address); memory != BlockRead::Stable) {
        return memory;
    }
    struct Taken {
        std::array<std::uint8_t, READ_BLOCK_BYTES> bytes;
        bool descending;
    };
    std::array<Taken, 2 + BLOCK_REREADS> reads{};
    for (std::size_t taken = 0; taken < reads.size(); ++taken) {
        Taken& read = reads[taken];
        read.descending = taken % 2 == 1;
        if (taken >= 2) {
            ++rereads_;
        }
        if (!(read.descending ? read_descending(address, read.bytes)
                              : read_once(address, read.bytes))) {
            return BlockRead::BusFailed;
        }
        // The reads before it that hold the same bytes, and whether the orders differ among
        // them: a bit toggling with every read agrees with itself only in reads of one order.
        int same = 0;
        bool both_orders = false;
        for (std::size_t earlier = 0; earlier < taken; ++earlier) {
            if (reads[earlier].bytes == read.bytes) {
                ++same;
                both_orders = both_orders || reads[earlier].descending != read.descending;
            }
        }
        const int needed = taken == 1 ? 1 : 2;
        if (same >= needed && both_orders) {
            std::copy(read.bytes.begin(), read.bytes.end(), block.begin());
            return BlockRead::Stable;
        }
    }
    return BlockRead::Unstable;
}

}  // namespace odflash
