#include "qr/penalty_rules.hpp"

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace qrlabel::qr {
namespace {

constexpr long kPenaltyRun = 3;
constexpr long kPenaltyBlock = 3;
constexpr long kPenaltyFinder = 40;
constexpr long kPenaltyBalance = 10;

// Penalty of the runs of 5 or more equal modules along one line of n modules: a run of
// length L >= 5 scores kPenaltyRun + (L - 5), which is the number of places where 5 equal
// modules start inside it (L - 4) plus kPenaltyRun - 1 for its own start.
long scoreRuns(const BitLine& line, int n) {
    // Bit i of each line below: module i equals module i + 1; modules i .. i + 4 are equal;
    // and a run of 5 or more starts at i (module i - 1 differs, or there is none).
    const BitLine sameAsNext = ~(line ^ shiftedBy(line, 1)) & lowBits(n - 1);
    const BitLine fiveEqual =
        sameAsNext & shiftedBy(sameAsNext, 1) & shiftedBy(sameAsNext, 2) & shiftedBy(sameAsNext, 3);
    const BitLine runStarts = fiveEqual & ~shiftedBy(sameAsNext, -1);
    return countBits(fiveEqual) + (kPenaltyRun - 1) * countBits(runStarts);
}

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
// history (read plainly, the run loop of plainPenalty in tests/qr/penalty_rules_test.cpp).
// The light border of n modules beyond either end is light too; as a unit is at most n / 7,
// 4 units never reach past it, so reading modules outside the line as light is exact.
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
    // Unit 1: bit m of each line below tests the pattern whose middle run starts at module m,
    // laid out as  m-2: dark, m-1: light, m..m+2: dark, m+3: light, m+4: dark.
    const BitLine middleDark = dark & shiftedBy(dark, 1) & shiftedBy(dark, 2);
    if (isEmpty(middleDark)) {
        return 0;  // no dark run of 3, so none of 3u modules for any unit
    }
    const BitLine firstDark = shiftedBy(dark, -2);
    const BitLine firstLight = ~shiftedBy(dark, -1);
    const BitLine secondLight = ~shiftedBy(dark, 3);
    const BitLine lastDark = shiftedBy(dark, 4);
    const BitLine pattern = firstDark & firstLight & middleDark & secondLight & lastDark;
    long patterns = 0;
    if (!isEmpty(pattern)) {
        // The light around it: module m-3 and m+5 next to it, 4 units m-6..m-3 and m+5..m+8.
        // A window of 4 is read where it starts after the pattern and where it ends before it,
        // so that one partly before the line's start still sees its modules inside the line.
        const BitLine darkIn4From = dark | shiftedBy(dark, 1) | shiftedBy(dark, 2) |
                                    shiftedBy(dark, 3);  // bit i: a dark one in i .. i + 3
        const BitLine darkIn4To = dark | shiftedBy(dark, -1) | shiftedBy(dark, -2) |
                                  shiftedBy(dark, -3);  // bit i: a dark one in i - 3 .. i
        const BitLine lightJustBefore = ~shiftedBy(dark, -3);
        const BitLine lightJustAfter = ~shiftedBy(dark, 5);
        const BitLine light4Before = ~shiftedBy(darkIn4To, -3);
        const BitLine light4After = ~shiftedBy(darkIn4From, 5);
        const BitLine withLightAfter = pattern & light4After & lightJustBefore;
        const BitLine withLightBefore = pattern & light4Before & lightJustAfter;
        if (!isEmpty(withLightAfter | withLightBefore)) {  // nearly always empty
            patterns += countBits(withLightAfter) + countBits(withLightBefore);
        }
    }

    // Larger units: each dark run of 6 or more modules whose length is a multiple of 3 is
    // the middle run of at most one unit, tested alone. Most lines have one such run or none.
    // Bit m: a dark run of 6 or more modules starts at module m.
    const BitLine sixDarkStarts = middleDark & shiftedBy(middleDark, 3) & firstLight;
    for (std::size_t w = 0; w < kLineWords; ++w) {
        for (std::uint64_t starts = sixDarkStarts[w]; starts != 0; starts &= starts - 1) {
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

}  // namespace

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
        const BitLine topSameAsNext = ~(top ^ shiftedBy(top, 1));
        const BitLine bottomSameAsNext = ~(bottom ^ shiftedBy(bottom, 1));
        const BitLine topSameAsBottom = ~(top ^ bottom);
        blocks += countBits(topSameAsNext & bottomSameAsNext & topSameAsBottom & blockStarts);
    }
    score += blocks * kPenaltyBlock;
    const long total = static_cast<long>(n) * n;
    // The smallest k >= 0 with (45 - 5k) % <= dark / total <= (55 + 5k) %.
    const long k = (std::labs(dark * 20 - total * 10) + total - 1) / total - 1;
    return score + k * kPenaltyBalance;
}

long scoreFinders(const BitGrid& grid) {
    const int n = grid.n;
    long patterns = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        patterns += countFinderLike(grid.rows[i], n) + countFinderLike(grid.columns[i], n);
    }
    return patterns * kPenaltyFinder;
}

long scorePenalty(const ModuleGrid& grid, int n) {
    assert(n >= 1 && n <= kMaxSide);
    const BitGrid bits = toBitGrid(
        n, [&grid, n](int x, int y) { return grid[static_cast<std::size_t>(y * n + x)] != 0; });
    return scoreWithoutFinders(bits) + scoreFinders(bits);
}

}  // namespace qrlabel::qr
