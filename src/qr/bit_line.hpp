// Lines of QR modules as bits, 64 to a word, for the mask scorer's word-wise counting.

#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qr/qr_symbol.hpp"

// Everything here is open to tests; the mask scorer (penalty_rules, mask_choice) is its only
// other user.
namespace qrlabel::qr {

// Bits per word of a BitLine, and words per line: 177 modules, the widest symbol, fit in 3.
inline constexpr int kWordBits = 64;
inline constexpr std::size_t kLineWords = 3;
inline constexpr int kMaxSide = 177;

// One line of modules (a row, or a column read top to bottom) as bits: module i is bit i % 64
// of word i / 64, 1 = dark; the bits past the line's end are 0. Scoring works on whole words:
// 64 modules per operation rather than one.
using BitLine = std::array<std::uint64_t, kLineWords>;

inline bool bitAt(const BitLine& line, int i) {
    return (line[static_cast<std::size_t>(i / kWordBits)] >> (i % kWordBits) & 1) != 0;
}

inline void setBit(BitLine& line, int i, bool dark) {
    std::uint64_t& word = line[static_cast<std::size_t>(i / kWordBits)];
    const std::uint64_t bit = std::uint64_t{1} << (i % kWordBits);
    word = dark ? word | bit : word & ~bit;
}

// Bit i of the result is bit i + k of `line`, for any k (negative moves bits up); bits that
// come from outside the line's words are 0, that is light. Calls with a constant k fold into a
// few word operations, so this is the only shift the scorer needs.
[[gnu::always_inline]] inline BitLine shiftedBy(const BitLine& line, int k) {
    const auto word = [&line](int w) {
        return w >= 0 && w < static_cast<int>(kLineWords) ? line[static_cast<std::size_t>(w)]
                                                          : std::uint64_t{0};
    };
    const int magnitude = k < 0 ? -k : k;
    const int words = magnitude / kWordBits;
    const int bits = magnitude % kWordBits;
    BitLine out{};
    for (int w = 0; w < static_cast<int>(kLineWords); ++w) {
        std::uint64_t value = 0;
        if (k >= 0) {
            value = word(w + words) >> bits;
            if (bits != 0) {
                value |= word(w + words + 1) << (kWordBits - bits);
            }
        } else {
            value = word(w - words) << bits;
            if (bits != 0) {
                value |= word(w - words - 1) >> (kWordBits - bits);
            }
        }
        out[static_cast<std::size_t>(w)] = value;
    }
    return out;
}

// Bits 0..count-1 set. Precondition: 0 <= count <= 192.
inline BitLine lowBits(int count) {
    BitLine mask{};
    for (std::size_t w = 0; w < kLineWords; ++w) {
        const int bits = std::clamp(count - static_cast<int>(w) * kWordBits, 0, kWordBits);
        mask[w] = bits == kWordBits ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    }
    return mask;
}

// The set bits of a word. Where the target has no popcount instruction enabled (x86-64's
// baseline, ARMv7 without NEON) std::popcount is a library call, and the scorer counts tens of
// thousands of words per large symbol; this is a dozen inline operations instead.
inline int countOnes(std::uint64_t word) {
#if defined(__POPCNT__) || defined(__aarch64__)
    return std::popcount(word);
#else
    word -= (word >> 1) & 0x5555555555555555ull;
    word = (word & 0x3333333333333333ull) + ((word >> 2) & 0x3333333333333333ull);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((word * 0x0101010101010101ull) >> 56);
#endif
}

inline int countBits(const BitLine& line) {
    return countOnes(line[0]) + countOnes(line[1]) + countOnes(line[2]);
}

inline bool isEmpty(const BitLine& line) { return (line[0] | line[1] | line[2]) == 0; }

// Word by word, so that a test on every module of a line reads as the test on one module.
inline BitLine operator&(const BitLine& a, const BitLine& b) {
    return {a[0] & b[0], a[1] & b[1], a[2] & b[2]};
}

inline BitLine operator|(const BitLine& a, const BitLine& b) {
    return {a[0] | b[0], a[1] | b[1], a[2] | b[2]};
}

inline BitLine operator^(const BitLine& a, const BitLine& b) {
    return {a[0] ^ b[0], a[1] ^ b[1], a[2] ^ b[2]};
}

// Sets the bits past the line's end too: callers mask them off or combine with a line that
// has them 0.
inline BitLine operator~(const BitLine& a) { return {~a[0], ~a[1], ~a[2]}; }

// A grid of side n as bit lines twice: its rows, and its columns (the transposed grid), so
// that lines in both directions are scored alike. Bits past n are 0.
struct BitGrid {
    explicit BitGrid(int side)
        : n(side), rows(static_cast<std::size_t>(side)), columns(static_cast<std::size_t>(side)) {}

    void set(int x, int y, bool dark) {
        setBit(rows[static_cast<std::size_t>(y)], x, dark);
        setBit(columns[static_cast<std::size_t>(x)], y, dark);
    }

    int n;
    std::vector<BitLine> rows;
    std::vector<BitLine> columns;
};

// Transposes a 64 x 64 bit block in place: bit j of word i goes to bit i of word j.
void transposeBlock(std::array<std::uint64_t, kWordBits>& block);

// Fills `grid`'s columns from its rows.
void transposeRows(BitGrid& grid);

// The grid of side n (1..177) whose module (x, y) is dark iff `isDark(x, y)`.
template <typename IsDark>
BitGrid toBitGrid(int n, IsDark isDark) {
    BitGrid bits(n);
    for (int y = 0; y < n; ++y) {
        BitLine& row = bits.rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < n; ++x) {
            row[static_cast<std::size_t>(x / kWordBits)] |=
                static_cast<std::uint64_t>(isDark(x, y) ? 1 : 0) << (x % kWordBits);
        }
    }
    transposeRows(bits);
    return bits;
}

// `bits`' rows as a module grid of the same side.
ModuleGrid toModuleGrid(const BitGrid& bits);

}  // namespace qrlabel::qr
