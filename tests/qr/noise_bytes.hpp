// Test input: bytes that look random but are the same on every run.

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrlabel::qr::testing {

// `length` bytes whose values depend on `seed`, so that different rows pick different masks.
inline std::vector<std::uint8_t> bytesFor(int length, unsigned seed) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    unsigned state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

}  // namespace qrlabel::qr::testing
