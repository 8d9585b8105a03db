/*
 * Checks the fixed-width bit lines that hold a row or column of a QR symbol, and the grid built
 * from them. Expected values come from bitOf, which reads the words directly, so a mistake in the
 * tested operations cannot hide itself. Lines filled by noiseLine also have bits set past any
 * symbol's side, which shows that the operations treat all words alike. The grid test then checks
 * that those outer bits stay light when a real grid is loaded.
 */
#include "qr/bit_line.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qr/noise_bytes.hpp"

namespace qrlabel::qr {
namespace {

using testing::bytesFor;

constexpr int kLineBits = kWordBits * static_cast<int>(kLineWords);

// Bit i of `line` read straight from its words, independently of bitAt.
bool bitOf(const BitLine& line, int i) {
    // Bit 130 is bit 2 of word 2. The index must lie in 0 to kLineBits - 1; a negative one would
    // turn into a huge word index.
    return (line[static_cast<std::size_t>(i) / 64] >> (static_cast<unsigned>(i) % 64) & 1u) != 0;
}

// A line whose 192 bits, those past any side included, look random.
BitLine noiseLine(unsigned seed) {
    const std::vector<std::uint8_t> bytes = bytesFor(24, seed);
    BitLine line{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Byte 10 lands in word 1 at bits 16 to 23. It is widened first because shifting an int by
        // up to 56 places would be undefined.
        line[i / 8] |= std::uint64_t{bytes[i]} << (i % 8 * 8);
    }
    return line;
}

TEST(ShiftedBy, MovesEachBitByKAndBringsInLightFromOutsideTheWords) {
    // Shifts of 0, 64 and 128 move whole words; there, code that joins two neighbouring words
    // would shift one of them by 64, which is undefined.
    const int shifts[] = {-191, -130, -128, -65, -64, -63, -5, -3, -1,  0,
                          1,    2,    3,    4,   5,   63,  64, 65, 128, 191};
    for (const unsigned seed : {1u, 2u}) {
        const BitLine line = noiseLine(seed);
        for (const int k : shifts) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " k " + std::to_string(k));
            const BitLine shifted = shiftedBy(line, k);
            for (int i = 0; i < kLineBits; ++i) {
                // A positive k moves bits towards index 0: with k = 3, bit 0 takes bit 3, and the
                // top three bits become light.
                const int from = i + k;
                const bool want = from >= 0 && from < kLineBits && bitOf(line, from);
                ASSERT_EQ(bitOf(shifted, i), want) << "bit " << i;
            }
        }
    }
}

TEST(CountBits, CountsEverySetBit) {
    struct Row {
        std::string name;
        BitLine line;
    };
    // The word-edge row sets bits 0, 63, 127 and 128, so its count is 4.
    const Row rows[] = {
        {"empty", {0, 0, 0}},
        {"full", {~std::uint64_t{0}, ~std::uint64_t{0}, ~std::uint64_t{0}}},
        {"word edges", {std::uint64_t{1} << 63 | 1, std::uint64_t{1} << 63, 1}},
        {"alternating", {0x5555555555555555ull, 0xAAAAAAAAAAAAAAAAull, 0x00FF00FF00FF00FFull}},
        {"noise", noiseLine(3)},
        {"more noise", noiseLine(4)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int want = 0;
        for (int i = 0; i < kLineBits; ++i) {
            want += bitOf(row.line, i) ? 1 : 0;
        }
        EXPECT_EQ(countBits(row.line), want);
        EXPECT_EQ(isEmpty(row.line), want == 0);
    }
}

TEST(LowBits, SetsExactlyTheFirstCountBits) {
    // Counts of 64, 128 and 192 end exactly on a word boundary, where a mask made by one shift
    // would need a shift by 64.
    for (const int count : {0, 1, 20, 63, 64, 65, 127, 128, 129, 176, 191, 192}) {
        SCOPED_TRACE(count);
        const BitLine line = lowBits(count);
        for (int i = 0; i < kLineBits; ++i) {
            ASSERT_EQ(bitOf(line, i), i < count) << "bit " << i;
        }
    }
}

TEST(BitLineOperators, WorkOnEveryBitOfEveryWord) {
    const BitLine a = noiseLine(5);
    const BitLine b = noiseLine(6);
    for (int i = 0; i < kLineBits; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(bitOf(a & b, i), bitOf(a, i) && bitOf(b, i));
        ASSERT_EQ(bitOf(a | b, i), bitOf(a, i) || bitOf(b, i));
        ASSERT_EQ(bitOf(a ^ b, i), bitOf(a, i) != bitOf(b, i));
        // The complement also turns on bits past a symbol's side, so they must be masked off where
        // they have to stay light.
        ASSERT_EQ(bitOf(~a, i), !bitOf(a, i));
    }
}

// Rows and columns hold the same grid, bits past the side are light, and the module grid
// read back is the one put in: at sides around the word boundaries and the largest.
TEST(ToBitGrid, HoldsTheGridAsRowsAndAsColumns) {
    for (const int n : {1, 21, 63, 64, 65, 127, 128, 129, 177}) {
        SCOPED_TRACE("side " + std::to_string(n));
        const std::vector<std::uint8_t> noise = bytesFor(n * n, static_cast<unsigned>(n));
        ModuleGrid modules(noise.size());
        for (std::size_t i = 0; i < noise.size(); ++i) {
            modules[i] = noise[i] % 2;
        }
        const auto dark = [&](int x, int y) {
            return modules[static_cast<std::size_t>(y * n + x)] != 0;
        };
        // The module at x = 3, y = 5 is bit 3 of rows[5] and bit 5 of columns[3].
        const BitGrid grid = toBitGrid(n, dark);
        ASSERT_EQ(grid.rows.size(), static_cast<std::size_t>(n));
        ASSERT_EQ(grid.columns.size(), static_cast<std::size_t>(n));
        for (int a = 0; a < n; ++a) {
            const BitLine& row = grid.rows[static_cast<std::size_t>(a)];
            const BitLine& column = grid.columns[static_cast<std::size_t>(a)];
            // Running to kLineBits checks the bits past the side too; testing b < n first keeps
            // dark from reading outside the grid.
            for (int b = 0; b < kLineBits; ++b) {
                ASSERT_EQ(bitOf(row, b), b < n && dark(b, a)) << "row " << a << " bit " << b;
                ASSERT_EQ(bitOf(column, b), b < n && dark(a, b)) << "column " << a << " bit " << b;
            }
        }
        EXPECT_TRUE(toModuleGrid(grid) == modules);
    }
}

}  // namespace
}  // namespace qrlabel::qr
