#include "qr/penalty_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qr/noise_bytes.hpp"

namespace qrlabel::qr {
namespace {

using testing::bytesFor;
TEST(ScorePenalty, CountsEachRuleOnSmallGrids) {
    struct Row {
        std::string name;
        int n;
        ModuleGrid grid;
        long want;
    };
    // 5 x 5 all light: each of 10 lines is a run of 5 (3 each); 16 blocks (3 each); 0 % dark
    // is 50 % away from balance: k = 9.
    // 5 x 5 checkerboard: no runs, no blocks, 13 of 25 dark (52 %): k = 0.
    const Row rows[] = {
        {"all light 5 x 5", 5, ModuleGrid(25, 0), 10 * 3 + 16 * 3 + 9 * 10},
        {"checkerboard 5 x 5",
         5,
         {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1},
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(scorePenalty(row.grid, row.n), row.want);
    }
}

// The penalty rules applied module by module, as plainly as possible, to check scorePenalty's
// word-wise counting on larger grids.
long plainPenalty(const ModuleGrid& grid, int n) {
    const auto at = [&](int x, int y) { return grid[static_cast<std::size_t>(y * n + x)] != 0; };
    long score = 0;
    for (int direction = 0; direction < 2; ++direction) {
        for (int line = 0; line < n; ++line) {
            const auto module = [&](int i) { return direction == 0 ? at(i, line) : at(line, i); };
            // Runs with their colours; the light border of n modules joins the end runs.
            std::vector<int> lengths;
            std::vector<bool> dark;
            if (module(0)) {
                lengths.push_back(0);
                dark.push_back(false);
            }
            for (int i = 0; i < n; ++i) {
                if (i == 0 || module(i) != module(i - 1)) {
                    lengths.push_back(0);
                    dark.push_back(module(i));
                }
                ++lengths.back();
            }
            for (const int length : lengths) {
                score += length >= 5 ? 3 + (length - 5) : 0;
            }
            if (dark.back()) {
                lengths.push_back(0);
                dark.push_back(false);
            }
            lengths.front() += n;
            lengths.back() += n;
            for (std::size_t i = 1; i + 5 < lengths.size(); ++i) {
                const int u = lengths[i];
                const bool core = dark[i] && lengths[i + 1] == u && lengths[i + 2] == 3 * u &&
                                  lengths[i + 3] == u && lengths[i + 4] == u;
                if (core) {
                    const int before = lengths[i - 1];
                    const int after = lengths[i + 5];
                    score += 40 * ((before >= 4 * u && after >= u ? 1 : 0) +
                                   (after >= 4 * u && before >= u ? 1 : 0));
                }
            }
        }
    }
    long dark = 0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            dark += at(x, y) ? 1 : 0;
            if (x + 1 < n && y + 1 < n && at(x, y) == at(x + 1, y) && at(x, y) == at(x, y + 1) &&
                at(x, y) == at(x + 1, y + 1)) {
                score += 3;
            }
        }
    }
    long k = 0;
    while (!(dark * 100 >= (45 - 5 * k) * n * n && dark * 100 <= (55 + 5 * k) * n * n)) {
        ++k;
    }
    return score + 10 * k;
}

// Draws dark-light-dark-light-dark runs of unit u along row y from column x, with light runs
// of `lightBefore` and `lightAfter` modules around them where the grid has room.
void plantFinderLike(ModuleGrid& grid, int n, int x, int y, int u, int lightBefore,
                     int lightAfter) {
    const int pattern[] = {1, 0, 1, 1, 1, 0, 1};
    const auto set = [&](int i, bool dark) {
        if (i >= 0 && i < n) {
            grid[static_cast<std::size_t>(y * n + i)] = dark ? 1 : 0;
        }
    };
    for (int i = 1; i <= lightBefore; ++i) {
        set(x - i, false);
    }
    for (int p = 0; p < 7; ++p) {
        for (int i = 0; i < u; ++i) {
            set(x + p * u + i, pattern[p] != 0);
        }
    }
    for (int i = 0; i < lightAfter; ++i) {
        set(x + 7 * u + i, false);
    }
}

TEST(ScorePenalty, AgreesWithThePlainRulesOnLargerGrids) {
    struct Row {
        std::string name;
        int n;
        unsigned seed;
        int density;  // percent of dark modules
    };
    const Row rows[] = {
        {"21, half dark", 21, 1, 50},   {"25, mostly light", 25, 2, 20},
        {"57, half dark", 57, 3, 50},   {"63, word edge", 63, 4, 50},
        {"65, past a word", 65, 5, 50}, {"101, mostly dark", 101, 6, 75},
        {"129, two words", 129, 7, 50}, {"177, largest", 177, 8, 50},
        {"177, sparse", 177, 9, 10},    {"21, dense", 21, 10, 95},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModuleGrid grid(static_cast<std::size_t>(row.n * row.n));
        const std::vector<std::uint8_t> noise = bytesFor(row.n * row.n, row.seed);
        for (std::size_t i = 0; i < grid.size(); ++i) {
            grid[i] = noise[i] % 100 < row.density ? 1 : 0;
        }
        EXPECT_EQ(scorePenalty(grid, row.n), plainPenalty(grid, row.n)) << "noise";
        // Finder-like runs of units 1 to 3: at the start of a line (the border is the light
        // side), at its end, across a word boundary, and with too little light on both sides.
        const int n = row.n;
        plantFinderLike(grid, n, 0, 1, 1, 0, 1);
        plantFinderLike(grid, n, n - 7, 3, 1, 1, 0);
        plantFinderLike(grid, n, n / 2 - 7, 5, 2, 8, 2);
        plantFinderLike(grid, n, n / 3, 7, 1, 1, 1);
        if (n >= 63) {
            plantFinderLike(grid, n, 60, 9, 3, 12, 12);
            plantFinderLike(grid, n, n - 21, 11, 3, 3, 0);
        }
        EXPECT_EQ(scorePenalty(grid, row.n), plainPenalty(grid, row.n)) << "planted";
    }
}

// Finder-like runs near a line's ends, where the light on one side is partly the border and
// partly modules inside the line: a dark module there must still count.
TEST(ScorePenalty, AgreesWithThePlainRulesNearTheLineEnds) {
    struct Row {
        std::string name;
        std::string line;  // 21 modules, # dark
    };
    const Row rows[] = {
        {"dark first module, one light unit on each side", "#.#.###.#.#.#.#.#.#.#"},
        {"dark first module, four light after", "#.#.###.#....#.#.#.#."},
        {"light start, four light before only", "..#.###.#.#..#.#.#.#."},
        {"dark last module, one light unit on each side", "#.#.#.#.#.#.#.###.#.#"},
        {"dark last module, four light before", ".#.#....#.###.#.#.#.#"},
        {"unit 2 against the start", "#..##..######..##..#."},
        {"unit 2 against the end", ".##..##..######..##.#"},
    };
    constexpr int n = 21;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.line.size(), static_cast<std::size_t>(n));
        ModuleGrid grid(static_cast<std::size_t>(n * n));
        const std::vector<std::uint8_t> noise = bytesFor(n * n, 11);
        for (std::size_t i = 0; i < grid.size(); ++i) {
            grid[i] = noise[i] % 2;
        }
        // Along row 10 and down column 10, which cross at the line's module 10 in both.
        for (int i = 0; i < n; ++i) {
            const std::uint8_t dark = row.line[static_cast<std::size_t>(i)] == '#' ? 1 : 0;
            grid[static_cast<std::size_t>(10 * n + i)] = dark;
            grid[static_cast<std::size_t>(i * n + 10)] = dark;
        }
        EXPECT_EQ(scorePenalty(grid, n), plainPenalty(grid, n));
    }
}

}  // namespace
}  // namespace qrlabel::qr
