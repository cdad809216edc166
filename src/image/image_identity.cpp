/*
 * Scans the head of a bank for the identity signature and keeps the last match.
 */
#include "image/image_identity.hpp"

#include <algorithm>

namespace odflash {

std::optional<std::size_t> find_identity_block(std::span<const std::uint8_t> last_bank) {
    const std::span<const std::uint8_t> searched =
        last_bank.first(std::min(last_bank.size(), IDENTITY_SEARCH_BYTES));
    std::optional<std::size_t> found;
    // Comparing a sum lets a span under 36 bytes end the loop at once; subtracting from the
    // unsigned size would wrap.
    for (std::size_t start = 0; start + IMAGE_IDENTITY_BYTES <= searched.size(); ++start) {
        if (std::equal(IDENTITY_SIGNATURE.begin(), IDENTITY_SIGNATURE.end(),
                       searched.begin() + static_cast<std::ptrdiff_t>(start))) {
            found = start;
        }
    }
    return found;
}

}  // namespace odflash
