#include "qr/mask_choice.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "qr/function_modules.hpp"
#include "qr/mask_choice_detail.hpp"

namespace qrlabel::qr {
namespace {

constexpr long kPenaltyRun = 3;
constexpr long kPenaltyBlock = 3;
constexpr long kPenaltyFinder = 40;
constexpr long kPenaltyBalance = 10;
// Bits per word of a BitLine, and words per line: 177 modules, the widest symbol, fit in 3.
constexpr int kWordBits = 64;
constexpr std::size_t kLineWords = 3;
constexpr int kMaxSide = 177;

// One line of modules (a row, or a column read top to bottom) as bits: module i is bit i % 64
// of word i / 64, 1 = dark; the bits past the line's end are 0. Scoring works on whole words:
// 64 modules per operation rather than one.
using BitLine = std::array<std::uint64_t, kLineWords>;

bool bitAt(const BitLine& line, int i) {
    return (line[static_cast<std::size_t>(i / kWordBits)] >> (i % kWordBits) & 1) != 0;
}

void setBit(BitLine& line, int i, bool dark) {
    std::uint64_t& word = line[static_cast<std::size_t>(i / kWordBits)];
    const std::uint64_t bit = std::uint64_t{1} << (i % kWordBits);
    word = dark ? word | bit : word & ~bit;
}

// Bit i of the result is bit i + k of `line`. Precondition: 1 <= k <= 63.
BitLine shiftDown(const BitLine& line, int k = 1) {
    const int back = kWordBits - k;
    return {line[0] >> k | line[1] << back, line[1] >> k | line[2] << back, line[2] >> k};
}

// Bit i of the result is bit i - 1 of `line`, bit 0 is 0.
BitLine shiftUp(const BitLine& line) {
    return {line[0] << 1, line[1] << 1 | line[0] >> 63, line[2] << 1 | line[1] >> 63};
}

// Bits 0..count-1 set. Precondition: 0 <= count <= 192.
BitLine lowBits(int count) {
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
int countOnes(std::uint64_t word) {
#if defined(__POPCNT__) || defined(__aarch64__)
    return std::popcount(word);
#else
    word -= (word >> 1) & 0x5555555555555555ull;
    word = (word & 0x3333333333333333ull) + ((word >> 2) & 0x3333333333333333ull);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((word * 0x0101010101010101ull) >> 56);
#endif
}

int countBits(const BitLine& line) {
    return countOnes(line[0]) + countOnes(line[1]) + countOnes(line[2]);
}

// Calls `use` with the data mask pattern `mask` of ISO/IEC 18004 (7.8.2) as a function of
// (x, y) that is true where a module is inverted; each pattern is its own lambda, so loops
// over modules compile without a switch per module.
template <typename Use>
void withPattern(int mask, Use use) {
    switch (mask) {
        case 0: return use([](int x, int y) { return (x + y) % 2 == 0; });
        case 1: return use([](int /*x*/, int y) { return y % 2 == 0; });
        case 2: return use([](int x, int /*y*/) { return x % 3 == 0; });
        case 3: return use([](int x, int y) { return (x + y) % 3 == 0; });
        case 4: return use([](int x, int y) { return (x / 3 + y / 2) % 2 == 0; });
        case 5: return use([](int x, int y) { return x * y % 2 + x * y % 3 == 0; });
        case 6: return use([](int x, int y) { return (x * y % 2 + x * y % 3) % 2 == 0; });
        case 7: return use([](int x, int y) { return ((x + y) % 2 + x * y % 3) % 2 == 0; });
        default: assert(false);
    }
}

// Penalty of the runs of 5 or more equal modules along one line of n modules: a run of
// length L >= 5 scores 3 + (L - 5) = L - 2, which is the number of places where 5 equal
// modules start inside it (L - 4) plus 2 for its own start.
long scoreRuns(const BitLine& line, int n) {
    const BitLine next = shiftDown(line);
    const BitLine pairs = lowBits(n - 1);
    BitLine equal;  // bit i: module i equals module i + 1
    for (std::size_t w = 0; w < kLineWords; ++w) {
        equal[w] = ~(line[w] ^ next[w]) & pairs[w];
    }
    const BitLine equal2 = shiftDown(equal, 1);
    const BitLine equal3 = shiftDown(equal, 2);
    const BitLine equal4 = shiftDown(equal, 3);
    const BitLine before = shiftUp(equal);  // bit i: module i - 1 equals module i
    long windows = 0;
    long starts = 0;
    for (std::size_t w = 0; w < kLineWords; ++w) {
        const std::uint64_t five = equal[w] & equal2[w] & equal3[w] & equal4[w];
        windows += countOnes(five);
        starts += countOnes(five & ~before[w]);
    }
    return windows + 2 * starts;
}

// Bit i of the result is bit i + k of `line`, for any k (negative moves bits up); bits that
// come from outside the line's words are 0, that is light. Calls with a constant k fold into a
// few word operations.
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

bool isEmpty(const BitLine& line) { return (line[0] | line[1] | line[2]) == 0; }

// Whether modules from .. to - 1 of the line are all of colour `dark`, modules outside the
// line being light.
bool allOf(const BitLine& line, int n, int from, int to, bool dark) {
    for (int i = from; i < to; ++i) {
        if ((i >= 0 && i < n && bitAt(line, i)) != dark) {
            return false;
        }
    }
    return true;
}

// The finder-like patterns of unit u whose middle dark run, of exactly 3u modules, starts at
// module m, tested module by module: used for units of 2 and more, which are rare.
long countAtMiddle(const BitLine& line, int n, int m, int u) {
    // Light m - u .. m - 1 and m + 3u .. m + 4u - 1, dark m - 2u .. m - u - 1 and
    // m + 4u .. m + 5u - 1; the light on either side, tested next, bounds the outer runs.
    if (!allOf(line, n, m - u, m, false) || !allOf(line, n, m - 2 * u, m - u, true) ||
        !allOf(line, n, m + 3 * u, m + 4 * u, false) ||
        !allOf(line, n, m + 4 * u, m + 5 * u, true)) {
        return 0;
    }
    const bool oneBefore = allOf(line, n, m - 3 * u, m - 2 * u, false);
    const bool fourBefore = oneBefore && allOf(line, n, m - 6 * u, m - 3 * u, false);
    const bool oneAfter = allOf(line, n, m + 5 * u, m + 6 * u, false);
    const bool fourAfter = oneAfter && allOf(line, n, m + 6 * u, m + 9 * u, false);
    return (fourAfter && oneBefore ? 1 : 0) + (fourBefore && oneAfter ? 1 : 0);
}

// The finder-like patterns along one line of n modules (bits past n are 0): dark, light, dark,
// light, dark runs of exactly 1, 1, 3, 1, 1 units, counted once for 4 light units after them
// and 1 before, and once for 4 before and 1 after, as qrcodegen counts them from its run
// history. The light border of n modules beyond either end is light too; as a unit is at
// most n / 7, 4 units never reach past it, so reading modules outside the line as light is
// exact.
//
// Unit 1 is tested at every module at once on whole words; a count per run would cost a step
// per run, and the mask choice counts hundreds of lines per candidate mask. Larger units need
// a dark run of 6 or more modules, which few lines have, and are tested one run at a time.
//
// For example, on the 15-module line ##.#.###.#..... (# dark) the unit-1 test holds at
// m = 5, the start of the middle run: modules 3, 5..7 and 9 dark, 4 and 8 light. After it,
// 10..13 are light (4 units), and before it module 2 is light (1 unit): one pattern. Before it
// there are not 4 light units (module 1 is dark), so the mirrored count adds nothing: 40 in
// all.
long countFinderLike(const BitLine& dark, int n) {
    // Unit 1 on whole words, each test anchored at m, the first module of the middle run:
    // light m - 1 and m + 3, dark m - 2 and m + 4, with module m - 3 or m + 5 light and the 4
    // modules beyond it too on one side.
    const BitLine dark1 = shiftedBy(dark, 1);
    const BitLine dark2 = shiftedBy(dark, 2);
    BitLine three;  // bit m: modules m .. m + 2 are all dark
    for (std::size_t w = 0; w < kLineWords; ++w) {
        three[w] = dark[w] & dark1[w] & dark2[w];
    }
    if (isEmpty(three)) {
        return 0;  // no dark run of 3, so none of 3u modules for any unit
    }
    const BitLine darkBefore = shiftedBy(dark, -1);
    const BitLine darkFirst = shiftedBy(dark, -2);
    const BitLine darkAfter = shiftedBy(dark, 3);
    const BitLine darkLast = shiftedBy(dark, 4);
    BitLine core;
    for (std::size_t w = 0; w < kLineWords; ++w) {
        core[w] = three[w] & ~darkBefore[w] & darkFirst[w] & ~darkAfter[w] & darkLast[w];
    }
    long patterns = 0;
    if (!isEmpty(core)) {
        const BitLine oneBefore = shiftedBy(dark, -3);
        // Windows of 4 modules, read by where they start after m and by where they end before
        // it, so that one partly before the line's start still sees its modules inside it.
        BitLine anyDark4;     // bit i: one of modules i .. i + 3 is dark
        BitLine anyDarkEnd4;  // bit i: one of modules i - 3 .. i is dark
        for (std::size_t w = 0; w < kLineWords; ++w) {
            anyDark4[w] = dark[w] | dark1[w] | dark2[w] | darkAfter[w];
            anyDarkEnd4[w] = dark[w] | darkBefore[w] | darkFirst[w] | oneBefore[w];
        }
        const BitLine fourAfter = shiftedBy(anyDark4, 5);
        const BitLine oneAfter = shiftedBy(dark, 5);
        const BitLine fourBefore = shiftedBy(anyDarkEnd4, -3);
        for (std::size_t w = 0; w < kLineWords; ++w) {
            const std::uint64_t after = core[w] & ~fourAfter[w] & ~oneBefore[w];
            const std::uint64_t before = core[w] & ~fourBefore[w] & ~oneAfter[w];
            if ((after | before) != 0) {  // nearly always 0
                patterns += countOnes(after) + countOnes(before);
            }
        }
    }

    // Larger units: each dark run of 6 or more modules whose length is a multiple of 3 is
    // the middle run of at most one unit, tested alone. Most lines have one such run or none.
    const BitLine three3 = shiftedBy(three, 3);
    for (std::size_t w = 0; w < kLineWords; ++w) {
        for (std::uint64_t starts = three[w] & three3[w] & ~darkBefore[w]; starts != 0;
             starts &= starts - 1) {
            const int m = static_cast<int>(w) * kWordBits + std::countr_zero(starts);
            int end = m + 6;
            while (end < n && bitAt(dark, end)) {
                ++end;
            }
            const int length = end - m;
            if (length % 3 == 0) {
                patterns += countAtMiddle(dark, n, m, length / 3);
            }
        }
    }
    return patterns;
}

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

// The penalty score of `grid` without the finder-like patterns: runs, blocks and balance.
long scoreWithoutFinders(const BitGrid& grid) {
    const int n = grid.n;
    long score = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        score += scoreRuns(grid.rows[i], n) + scoreRuns(grid.columns[i], n);
    }
    // A 2 x 2 block at (x, y) is equal iff module x equals x + 1 in rows y and y + 1, and row y
    // equals row y + 1 at x.
    const BitLine blockStarts = lowBits(n - 1);
    long blocks = 0;
    long dark = 0;
    for (int y = 0; y < n; ++y) {
        const BitLine& top = grid.rows[static_cast<std::size_t>(y)];
        dark += countBits(top);
        if (y + 1 == n) {
            break;
        }
        const BitLine& bottom = grid.rows[static_cast<std::size_t>(y + 1)];
        const BitLine topNext = shiftDown(top);
        const BitLine bottomNext = shiftDown(bottom);
        BitLine equal;
        for (std::size_t w = 0; w < kLineWords; ++w) {
            equal[w] = ~(top[w] ^ topNext[w]) & ~(bottom[w] ^ bottomNext[w]) &
                       ~(top[w] ^ bottom[w]) & blockStarts[w];
        }
        blocks += countBits(equal);
    }
    score += blocks * kPenaltyBlock;
    const long total = static_cast<long>(n) * n;
    // The smallest k >= 0 with (45 - 5k) % <= dark / total <= (55 + 5k) %.
    const long k = (std::labs(dark * 20 - total * 10) + total - 1) / total - 1;
    return score + k * kPenaltyBalance;
}

// The penalty of `grid`'s finder-like patterns.
long scoreFinders(const BitGrid& grid) {
    const int n = grid.n;
    long patterns = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        patterns += countFinderLike(grid.rows[i], n) + countFinderLike(grid.columns[i], n);
    }
    return patterns * kPenaltyFinder;
}

// Transposes a 64 x 64 bit block in place: bit j of word i goes to bit i of word j. Halves,
// then quarters and so on, are swapped across the diagonal: 6 passes of word operations
// instead of one step per set bit.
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

// Fills `grid`'s columns from its rows, a 64 x 64 block at a time.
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

// Precondition: `isDark(x, y)` answers for 0 <= x, y < n.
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

// A symbol's modules with its own mask taken off, and where masking applies, read once as
// bit lines; candidate gives the symbol under each mask with a few word operations per line.
class MaskCandidates {
public:
    explicit MaskCandidates(const qrcodegen::QrCode& qr)
        : n_(qr.getSize()),
          unmasked_(toBitGrid(n_, [&qr](int x, int y) { return qr.getModule(x, y); })),
          maskable_(maskableModules(qr.getVersion())) {
        assert(qr.getErrorCorrectionLevel() == qrcodegen::QrCode::Ecc::MEDIUM);
        assert(n_ <= kMaxSide);
        invertPattern(unmasked_, qr.getMask());
    }

    // Overwrites `grid` (side n) with the symbol under `mask`.
    void candidate(int mask, BitGrid& grid) const {
        grid = unmasked_;
        invertPattern(grid, mask);
        drawFormatBits(n_, mask, [&grid](int x, int y, bool dark) { grid.set(x, y, dark); });
    }

private:
    static BitGrid maskableModules(int version) {
        const int n = version * 4 + 17;
        const ModuleGrid function = markFunctionModules(version);
        return toBitGrid(n, [&function, n](int x, int y) {
            return function[static_cast<std::size_t>(y * n + x)] == 0;
        });
    }

    // Every pattern repeats every 6 columns and every 12 rows (4 for mask 4, 6 or fewer for the
    // others): rows are inverted with the pattern's row y % 12, columns with its column x % 6.
    static constexpr int kRowPeriod = 12;
    static constexpr int kColumnPeriod = 6;

    // Inverts the modules of `grid` that pattern `mask` covers, except function modules.
    void invertPattern(BitGrid& grid, int mask) const {
        std::array<BitLine, kRowPeriod> patternRows{};
        std::array<BitLine, kColumnPeriod> patternColumns{};
        withPattern(mask, [&](auto pattern) {
            for (int i = 0; i < n_; ++i) {
                for (int y = 0; y < kRowPeriod; ++y) {
                    setBit(patternRows[static_cast<std::size_t>(y)], i, pattern(i, y));
                }
                for (int x = 0; x < kColumnPeriod; ++x) {
                    setBit(patternColumns[static_cast<std::size_t>(x)], i, pattern(x, i));
                }
            }
        });
        for (std::size_t i = 0; i < static_cast<std::size_t>(n_); ++i) {
            const BitLine& rowPattern = patternRows[i % kRowPeriod];
            const BitLine& columnPattern = patternColumns[i % kColumnPeriod];
            for (std::size_t w = 0; w < kLineWords; ++w) {
                grid.rows[i][w] ^= rowPattern[w] & maskable_.rows[i][w];
                grid.columns[i][w] ^= columnPattern[w] & maskable_.columns[i][w];
            }
        }
    }

    int n_;
    BitGrid unmasked_;
    BitGrid maskable_;
};

}  // namespace

ModuleGrid remaskModules(const qrcodegen::QrCode& qr, int mask) {
    BitGrid grid(qr.getSize());
    MaskCandidates(qr).candidate(mask, grid);
    return toModuleGrid(grid);
}

long scorePenalty(const ModuleGrid& grid, int n) {
    assert(n >= 1 && n <= kMaxSide);
    const BitGrid bits = toBitGrid(
        n, [&grid, n](int x, int y) { return grid[static_cast<std::size_t>(y * n + x)] != 0; });
    return scoreWithoutFinders(bits) + scoreFinders(bits);
}

QrSymbol applyBestMask(const qrcodegen::QrCode& qr) {
    const int n = qr.getSize();
    const MaskCandidates candidates(qr);
    // Finder-like patterns cost the most to find, and they only add to a score. So every mask
    // is scored without them first, and they are then counted in order of those partial
    // scores, until no partial score left can reach the best total (ties go to the lower
    // mask, as in a plain first-to-last comparison).
    //
    // Worth its code: bench/qr_png_bench (BM_EncodeQr against BM_LibraryEncodeChoosingMask,
    // CPU time of an x86-64 release build) puts the whole encoding of a 40-byte label
    // (version 3) at about 0.08 ms against the library's 0.34 ms, and of a version-40 symbol
    // at 2.2 ms against 19 ms: about 0.26 ms and 17 ms saved per page, four and eight times
    // faster.
    //
    // The eight candidates are kept from the partial scores to the finder counts, not built
    // twice: with finder counting cheap, building a candidate costs about as much.
    std::vector<BitGrid> grids(8, BitGrid(n));
    std::array<std::pair<long, int>, 8> partial{};
    for (int mask = 0; mask < 8; ++mask) {
        BitGrid& candidate = grids[static_cast<std::size_t>(mask)];
        candidates.candidate(mask, candidate);
        partial[static_cast<std::size_t>(mask)] = {scoreWithoutFinders(candidate), mask};
    }
    std::sort(partial.begin(), partial.end());
    int bestMask = -1;
    long bestScore = LONG_MAX;
    for (const auto& [partialScore, mask] : partial) {
        if (partialScore > bestScore) {
            break;
        }
        if (partialScore == bestScore && mask > bestMask) {
            continue;
        }
        const long score = partialScore + scoreFinders(grids[static_cast<std::size_t>(mask)]);
        if (score < bestScore || (score == bestScore && mask < bestMask)) {
            bestMask = mask;
            bestScore = score;
        }
    }
    return QrSymbol{qr.getVersion(), n, bestMask,
                    toModuleGrid(grids[static_cast<std::size_t>(bestMask)])};
}

}  // namespace qrlabel::qr
