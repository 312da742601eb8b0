/*
 * Folds bytes into a running hash, so hashing pieces in turn equals hashing them joined.
 */
#include "state_io.h"

namespace sim {

std::uint64_t fnv1a(const void* data, std::size_t n, std::uint64_t h) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace sim
