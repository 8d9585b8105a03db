#include "qrpng/mask_choice.hpp"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace qrlabel::qrpng {
namespace {

constexpr long kPenaltyRun = 3;
constexpr long kPenaltyBlock = 3;
constexpr long kPenaltyFinder = 40;
constexpr long kPenaltyBalance = 10;
// Empty runs kept before a line's runs, so that the pattern test may look six runs back.
constexpr std::size_t kRunsBefore = 7;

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

// Inverts the modules of `grid` (side n) that pattern `mask` covers, except function modules.
// Every pattern repeats every 6 columns and every 12 rows (4 for mask 4, 6 or fewer for the
// others), so its first 12 rows are computed once and the inversion itself is a plain loop
// over bytes that the compiler vectorises.
void applyPattern(ModuleGrid& grid, const ModuleGrid& function, int n, int mask) {
    constexpr std::size_t kPeriod = 12;
    const auto side = static_cast<std::size_t>(n);
    std::vector<std::uint8_t> rows(kPeriod * side);
    withPattern(mask, [&](auto pattern) {
        for (std::size_t y = 0; y < kPeriod; ++y) {
            std::uint8_t* row = rows.data() + y * side;
            for (std::size_t x = 0; x < side; ++x) {
                row[x] = x < 6 ? (pattern(static_cast<int>(x), static_cast<int>(y)) ? 1 : 0)
                               : row[x - 6];
            }
        }
    });
    for (std::size_t y = 0; y < side; ++y) {
        std::uint8_t* row = grid.data() + y * side;
        const std::uint8_t* isFunction = function.data() + y * side;
        const std::uint8_t* inverted = rows.data() + (y % kPeriod) * side;
        for (std::size_t x = 0; x < side; ++x) {
            row[x] ^= static_cast<std::uint8_t>(inverted[x] & (isFunction[x] ^ 1));
        }
    }
}

// The 15 format bits for level M and `mask`: BCH(15, 5) code, XORed with 0x5412.
int formatBits(int mask) {
    const int data = 0 << 3 | mask;  // level M is 00
    int rem = data;
    for (int i = 0; i < 10; ++i) {
        rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    }
    return (data << 10 | rem) ^ 0x5412;
}

// A square ModuleGrid addressed by column x and row y.
class Grid {
public:
    explicit Grid(int n) : n_(n), cells_(static_cast<std::size_t>(n * n), 0) {}
    std::uint8_t& at(int x, int y) { return cells_[static_cast<std::size_t>(y * n_ + x)]; }
    std::uint8_t at(int x, int y) const { return cells_[static_cast<std::size_t>(y * n_ + x)]; }
    ModuleGrid& cells() { return cells_; }
    const ModuleGrid& cells() const { return cells_; }

private:
    int n_;
    ModuleGrid cells_;
};

// Marks the modules that masking leaves alone: finder patterns with their separators, timing
// patterns, alignment patterns, format and version information and the dark module.
Grid markFunctionModules(int version) {
    const int n = version * 4 + 17;
    Grid function(n);
    const auto markRect = [&](int x0, int y0, int width, int height) {
        for (int y = y0; y < y0 + height; ++y) {
            for (int x = x0; x < x0 + width; ++x) {
                if (x >= 0 && y >= 0 && x < n && y < n) {
                    function.at(x, y) = 1;
                }
            }
        }
    };
    markRect(0, 6, n, 1);
    markRect(6, 0, 1, n);
    markRect(0, 0, 9, 9);           // top-left finder, separator and format information
    markRect(n - 8, 0, 8, 9);       // top-right finder, separator and format information
    markRect(0, n - 8, 9, 8);       // bottom-left finder, separator, format, dark module
    if (version >= 2) {
        // Alignment pattern centres, ISO/IEC 18004 annex E: 6, then evenly spaced from n - 7.
        const int count = version / 7 + 2;
        const int step = (version * 8 + count * 3 + 5) / (count * 4 - 4) * 2;
        std::vector<int> centres(static_cast<std::size_t>(count));
        centres[0] = 6;
        for (int i = count - 1, pos = n - 7; i >= 1; --i, pos -= step) {
            centres[static_cast<std::size_t>(i)] = pos;
        }
        for (int i = 0; i < count; ++i) {
            for (int j = 0; j < count; ++j) {
                const bool onFinder = (i == 0 && j == 0) || (i == 0 && j == count - 1) ||
                                      (i == count - 1 && j == 0);
                if (!onFinder) {
                    markRect(centres[static_cast<std::size_t>(i)] - 2,
                             centres[static_cast<std::size_t>(j)] - 2, 5, 5);
                }
            }
        }
    }
    if (version >= 7) {
        markRect(n - 11, 0, 3, 6);
        markRect(0, n - 11, 6, 3);
    }
    return function;
}

// Draws both copies of the format information for `mask` into `grid` (side n), where
// qrcodegen draws them.
void drawFormatBits(ModuleGrid& grid, int n, int mask) {
    const int bits = formatBits(mask);
    const auto side = static_cast<std::size_t>(n);
    const auto set = [&](int x, int y, int i) {
        grid[static_cast<std::size_t>(y) * side + static_cast<std::size_t>(x)] =
            static_cast<std::uint8_t>(bits >> i & 1);
    };
    for (int i = 0; i <= 5; ++i) {
        set(8, i, i);
    }
    set(8, 7, 6);
    set(8, 8, 7);
    set(7, 8, 8);
    for (int i = 9; i < 15; ++i) {
        set(14 - i, 8, i);
    }
    for (int i = 0; i < 8; ++i) {
        set(n - 1 - i, 8, i);
    }
    for (int i = 8; i < 15; ++i) {
        set(8, n - 15 + i, i);
    }
    grid[static_cast<std::size_t>(n - 8) * side + 8] = 1;  // the dark module
}

long scoreRun(int length) { return length >= 5 ? kPenaltyRun + (length - 5) : 0; }

// Room that scoreLine needs in `runs` for a line of n modules.
std::size_t lineRunsCapacity(int n) { return kRunsBefore + static_cast<std::size_t>(n) + 2; }

// Penalties of runs and finder-like patterns along one line of n modules, with `runs` as
// scratch (lineRunsCapacity(n) entries). The line becomes the list of its run lengths,
// alternating light and dark, starting and ending with a light run that includes the light
// border of n modules on its side (the starting one is only the border when the line starts
// dark). Finder-like patterns are then looked for at every light run, as the five runs before
// it, in the order qrcodegen counts them; the runs are found without a branch per module
// (module colours are close to random, so such a branch would mostly be mispredicted).
long scoreLine(const std::uint8_t* line, int n, int* runs) {
    // Zeros stand for the runs before the line, qrcodegen's empty history: kRunsBefore of them
    // and first[0], which stays 0 unless the line starts dark.
    int* const first = runs + kRunsBefore;
    std::fill(runs, first + 1, 0);
    // The end of each module run, at first[1..]: the start of the next.
    int count = 1;
    for (int i = 1; i < n; ++i) {
        first[count] = i;
        count += line[i] != line[i - 1] ? 1 : 0;
    }
    first[count] = n;

    // Run lengths in place: run k (from 1) at first[k], leaving first[0] for the empty light run
    // that a line starting dark begins with.
    long score = 0;
    int start = 0;
    for (int k = 1; k <= count; ++k) {
        const int end = first[k];
        const int length = end - start;
        start = end;
        score += scoreRun(length);
        first[k] = length;
    }
    int* lengths = first + 1;
    int total = count;
    if (line[0] != 0) {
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
    return score + patterns * kPenaltyFinder;
}

// Scores grids of one side n, keeping its scratch buffers from one grid to the next.
class PenaltyScorer {
public:
    explicit PenaltyScorer(int n)
        : n_(n), transposed_(static_cast<std::size_t>(n) * static_cast<std::size_t>(n)),
          runs_(lineRunsCapacity(n)) {}

    long score(const ModuleGrid& grid) {
        const int n = n_;
        const auto side = static_cast<std::size_t>(n);
        long score = 0;
        // Columns are scored as the rows of the transposed grid, so both read memory in order.
        for (std::size_t y = 0; y < side; ++y) {
            score += scoreLine(grid.data() + y * side, n, runs_.data());
            for (std::size_t x = 0; x < side; ++x) {
                transposed_[x * side + y] = grid[y * side + x];
            }
        }
        for (std::size_t x = 0; x < side; ++x) {
            score += scoreLine(transposed_.data() + x * side, n, runs_.data());
        }
        for (std::size_t y = 0; y + 1 < side; ++y) {
            const std::uint8_t* top = grid.data() + y * side;
            const std::uint8_t* bottom = top + side;
            long blocks = 0;
            for (std::size_t x = 0; x + 1 < side; ++x) {
                // Four equal modules sum to 0 or 4.
                const int sum = top[x] + top[x + 1] + bottom[x] + bottom[x + 1];
                blocks += (sum & 3) == 0 ? 1 : 0;
            }
            score += blocks * kPenaltyBlock;
        }
        long dark = 0;
        for (const std::uint8_t c : grid) {
            dark += c;
        }
        const long total = static_cast<long>(n) * n;
        // The smallest k >= 0 with (45 - 5k) % <= dark / total <= (55 + 5k) %.
        const long k = (std::labs(dark * 20 - total * 10) + total - 1) / total - 1;
        return score + k * kPenaltyBalance;
    }

private:
    int n_;
    ModuleGrid transposed_;
    std::vector<int> runs_;
};

// A symbol's modules with its own mask taken off, and its function modules, read once;
// remaskInto gives each candidate.
class MaskCandidates {
public:
    explicit MaskCandidates(const qrcodegen::QrCode& qr) : n_(qr.getSize()), unmasked_(n_) {
        assert(qr.getErrorCorrectionLevel() == qrcodegen::QrCode::Ecc::MEDIUM);
        function_ = markFunctionModules(qr.getVersion()).cells();
        for (int y = 0; y < n_; ++y) {
            for (int x = 0; x < n_; ++x) {
                unmasked_.at(x, y) = qr.getModule(x, y) ? 1 : 0;
            }
        }
        applyPattern(unmasked_.cells(), function_, n_, qr.getMask());
    }

    // Overwrites `grid` with the modules under `mask`, reusing its storage.
    void remaskInto(int mask, ModuleGrid& grid) const {
        grid = unmasked_.cells();
        applyPattern(grid, function_, n_, mask);
        drawFormatBits(grid, n_, mask);
    }

private:
    int n_;
    Grid unmasked_;
    ModuleGrid function_;
};

}  // namespace

ModuleGrid remaskModules(const qrcodegen::QrCode& qr, int mask) {
    ModuleGrid grid;
    MaskCandidates(qr).remaskInto(mask, grid);
    return grid;
}

long scorePenalty(const ModuleGrid& grid, int n) { return PenaltyScorer(n).score(grid); }

QrSymbol applyBestMask(const qrcodegen::QrCode& qr) {
    const int n = qr.getSize();
    const MaskCandidates candidates(qr);
    PenaltyScorer scorer(n);
    ModuleGrid best;
    ModuleGrid candidate;
    int bestMask = 0;
    long bestScore = LONG_MAX;
    for (int mask = 0; mask < 8; ++mask) {
        candidates.remaskInto(mask, candidate);
        const long score = scorer.score(candidate);
        if (score < bestScore) {
            bestMask = mask;
            bestScore = score;
            // The winner so far is kept; the loser's storage takes the next candidate.
            std::swap(best, candidate);
        }
    }
    return QrSymbol{qr.getVersion(), n, bestMask, std::move(best)};
}

}  // namespace qrlabel::qrpng
