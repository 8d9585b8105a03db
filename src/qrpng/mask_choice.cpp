#include "qrpng/mask_choice.hpp"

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

#include "qrpng/function_modules.hpp"
#include "qrpng/mask_choice_detail.hpp"

namespace qrlabel::qrpng {
namespace {

constexpr long kPenaltyRun = 3;
constexpr long kPenaltyBlock = 3;
constexpr long kPenaltyFinder = 40;
constexpr long kPenaltyBalance = 10;
// Empty runs kept before a line's runs, so that the pattern test may look six runs back.
constexpr std::size_t kRunsBefore = 7;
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

int countBits(const BitLine& line) {
    return std::popcount(line[0]) + std::popcount(line[1]) + std::popcount(line[2]);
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
        windows += std::popcount(five);
        starts += std::popcount(five & ~before[w]);
    }
    return windows + 2 * starts;
}

// Room that countFinderLike needs in `runs` for a line of n modules.
std::size_t lineRunsCapacity(int n) { return kRunsBefore + static_cast<std::size_t>(n) + 2; }

// The finder-like patterns along one line of n modules, with `runs` as
// scratch (lineRunsCapacity(n) entries). The line becomes the list of its run lengths,
// alternating light and dark, starting and ending with a light run that includes the light
// border of n modules on its side (the starting one is only the border when the line starts
// dark). Finder-like patterns are then looked for at every light run, as the five runs before
// it, in the order qrcodegen counts them. The runs are found from the word of colour changes,
// one step per run rather than per module.
//
// For example, the 15-module line ##.#.###.#..... (# dark) starts dark, so its runs are
// 15 (no light module, only the border), 2, 1, 1, 1, 3, 1, 1 and 20 (5 light modules and the
// border). At the last light run the five runs before it, 1 1 3 1 1, are a core of unit 1. It
// has 20 >= 4 light units after it and 1 >= 1 before it (the run six back), which counts once;
// the mirrored test wants 4 light units before it and finds 1. The line has one pattern: 40.
long countFinderLike(const BitLine& line, int n, int* runs) {
    // Zeros stand for the runs before the line, qrcodegen's empty history: kRunsBefore of them
    // and first[0], which stays 0 unless the line starts dark.
    int* const first = runs + kRunsBefore;
    std::fill(runs, first + 1, 0);
    // The end of each module run, at first[1..]: the start of the next, where bit i differs
    // from bit i - 1 (i = 1..n-1).
    const BitLine up = shiftUp(line);
    const BitLine within = lowBits(n);
    int count = 1;
    for (std::size_t w = 0; w < kLineWords; ++w) {
        std::uint64_t changes = (line[w] ^ up[w]) & within[w];
        if (w == 0) {
            changes &= ~std::uint64_t{1};
        }
        while (changes != 0) {
            first[count++] = static_cast<int>(w) * kWordBits + std::countr_zero(changes);
            changes &= changes - 1;
        }
    }
    first[count] = n;

    // Run lengths in place: run k (from 1) at first[k], leaving first[0] for the empty light run
    // that a line starting dark begins with.
    for (int k = count; k >= 1; --k) {
        first[k] -= first[k - 1];
    }
    int* lengths = first + 1;
    int total = count;
    if (bitAt(line, 0)) {
        // Starts dark: an empty light run before it, which is then only the border.
        lengths = first;
        lengths[0] = 0;
        ++total;
    }
    lengths[0] += n;
    const bool endsDark = (total % 2) == 0;  // light runs sit at even indices
    if (endsDark) {
        lengths[total++] = 0;
    }
    lengths[total - 1] += n;

    long patterns = 0;
    for (int j = 2; j < total; j += 2) {
        const int unit = lengths[j - 1];
        // Evaluated whole: a short-circuit would branch on data.
        const bool core = (unit > 0) & (lengths[j - 2] == unit) &
                          (lengths[j - 3] == unit * 3) & (lengths[j - 4] == unit) &
                          (lengths[j - 5] == unit);
        if (core) {
            const int after = lengths[j];
            const int before = lengths[j - 6];
            patterns += (after >= unit * 4 && before >= unit ? 1 : 0) +
                        (before >= unit * 4 && after >= unit ? 1 : 0);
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

// The penalty of `grid`'s finder-like patterns, with `runs` as countFinderLike's scratch.
long scoreFinders(const BitGrid& grid, int* runs) {
    const int n = grid.n;
    long patterns = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        patterns += countFinderLike(grid.rows[i], n, runs) +
                    countFinderLike(grid.columns[i], n, runs);
    }
    return patterns * kPenaltyFinder;
}

// Fills `grid`'s columns from its rows.
void transposeRows(BitGrid& grid) {
    for (BitLine& column : grid.columns) {
        column = BitLine{};
    }
    for (int y = 0; y < grid.n; ++y) {
        const BitLine& row = grid.rows[static_cast<std::size_t>(y)];
        const std::uint64_t bit = std::uint64_t{1} << (y % kWordBits);
        const auto word = static_cast<std::size_t>(y / kWordBits);
        for (std::size_t w = 0; w < kLineWords; ++w) {
            for (std::uint64_t dark = row[w]; dark != 0; dark &= dark - 1) {
                const std::size_t x =
                    w * kWordBits + static_cast<std::size_t>(std::countr_zero(dark));
                grid.columns[x][word] |= bit;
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
    for (int y = 0; y < n; ++y) {
        const BitLine& row = bits.rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < n; ++x) {
            grid[static_cast<std::size_t>(y * n + x)] = bitAt(row, x) ? 1 : 0;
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
    const BitGrid bits = toBitGrid(n, [&grid, n](int x, int y) {
        return grid[static_cast<std::size_t>(y * n + x)] != 0;
    });
    std::vector<int> runs(lineRunsCapacity(n));
    return scoreWithoutFinders(bits) + scoreFinders(bits, runs.data());
}

QrSymbol applyBestMask(const qrcodegen::QrCode& qr) {
    const int n = qr.getSize();
    const MaskCandidates candidates(qr);
    BitGrid candidate(n);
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
    std::array<std::pair<long, int>, 8> partial{};
    for (int mask = 0; mask < 8; ++mask) {
        candidates.candidate(mask, candidate);
        partial[static_cast<std::size_t>(mask)] = {scoreWithoutFinders(candidate), mask};
    }
    std::sort(partial.begin(), partial.end());
    std::vector<int> runs(lineRunsCapacity(n));
    BitGrid best(n);
    int bestMask = -1;
    long bestScore = LONG_MAX;
    for (const auto& [partialScore, mask] : partial) {
        if (partialScore > bestScore) {
            break;
        }
        if (partialScore == bestScore && mask > bestMask) {
            continue;
        }
        candidates.candidate(mask, candidate);
        const long score = partialScore + scoreFinders(candidate, runs.data());
        if (score < bestScore || (score == bestScore && mask < bestMask)) {
            bestMask = mask;
            bestScore = score;
            // The winner so far is kept; the loser's storage takes the next candidate.
            std::swap(best, candidate);
        }
    }
    return QrSymbol{qr.getVersion(), n, bestMask, toModuleGrid(best)};
}

}  // namespace qrlabel::qrpng
