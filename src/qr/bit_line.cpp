#include "qr/bit_line.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace qrlabel::qr {

// Halves, then quarters and so on, are swapped across the diagonal: 6 passes of word
// operations instead of one step per set bit.
void transposeBlock(std::array<std::uint64_t, kWordBits>& block) {
    std::uint64_t mask = 0x00000000FFFFFFFFull;
    for (int half = 32; half != 0; half >>= 1, mask ^= mask << half) {
        for (int k = 0; k < kWordBits; k = ((k | half) + 1) & ~half) {
            std::uint64_t& low = block[static_cast<std::size_t>(k)];
            std::uint64_t& high = block[static_cast<std::size_t>(k | half)];
            const std::uint64_t swap = ((low >> half) ^ high) & mask;
            low ^= swap << half;
            high ^= swap;
        }
    }
}

// A 64 x 64 block at a time.
void transposeRows(BitGrid& grid) {
    const auto n = static_cast<std::size_t>(grid.n);
    std::array<std::uint64_t, kWordBits> block{};
    for (std::size_t rowWord = 0; rowWord < kLineWords; ++rowWord) {
        for (std::size_t columnWord = 0; columnWord < kLineWords; ++columnWord) {
            for (std::size_t i = 0; i < block.size(); ++i) {
                const std::size_t y = rowWord * kWordBits + i;
                block[i] = y < n ? grid.rows[y][columnWord] : 0;
            }
            transposeBlock(block);
            for (std::size_t j = 0; j < block.size(); ++j) {
                const std::size_t x = columnWord * kWordBits + j;
                if (x < n) {
                    grid.columns[x][rowWord] = block[j];
                }
            }
        }
    }
}

ModuleGrid toModuleGrid(const BitGrid& bits) {
    const int n = bits.n;
    ModuleGrid grid(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    // Word by word, a module per shift: the grid has tens of thousands of modules.
    std::uint8_t* out = grid.data();
    for (const BitLine& row : bits.rows) {
        for (int x = 0; x < n; x += kWordBits) {
            std::uint64_t word = row[static_cast<std::size_t>(x / kWordBits)];
            const int end = std::min(n, x + kWordBits);
            for (int i = x; i < end; ++i, word >>= 1) {
                *out++ = static_cast<std::uint8_t>(word & 1);
            }
        }
    }
    return grid;
}

}  // namespace qrlabel::qr
