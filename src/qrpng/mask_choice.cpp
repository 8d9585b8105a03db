#include "qrpng/mask_choice.hpp"

#include <array>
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
// Every pattern repeats every 6 columns, so each row's pattern is computed for 6 columns and
// copied along.
void applyPattern(ModuleGrid& grid, const ModuleGrid& function, int n, int mask) {
    const auto side = static_cast<std::size_t>(n);
    std::vector<std::uint8_t> rowPattern(side + 6);
    withPattern(mask, [&](auto pattern) {
        for (int y = 0; y < n; ++y) {
            for (std::size_t x = 0; x < 6; ++x) {
                rowPattern[x] = pattern(static_cast<int>(x), y) ? 1 : 0;
            }
            for (std::size_t x = 6; x < side; ++x) {
                rowPattern[x] = rowPattern[x - 6];
            }
            std::uint8_t* row = grid.data() + static_cast<std::size_t>(y) * side;
            const std::uint8_t* isFunction = function.data() + static_cast<std::size_t>(y) * side;
            for (std::size_t x = 0; x < side; ++x) {
                row[x] ^= static_cast<std::uint8_t>(rowPattern[x] & (isFunction[x] ^ 1));
            }
        }
    });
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

// Run lengths of one line for the finder-like pattern test, newest first, light border counted.
class RunHistory {
public:
    explicit RunHistory(int n) : n_(n) {}

    void add(int runLength) {
        if (!started_) {
            runLength += n_;  // the light border before the line
            started_ = true;
        }
        newest_ = (newest_ + 1) & 7;
        ring_[newest_] = runLength;
    }

    // 0, 1 or 2: dark, light, dark, light and dark runs in the ratio 1:1:3:1:1, with a light
    // run of at least 4 units on one side and at least 1 on the other.
    int countPatterns() const {
        const int unit = run(1);
        // Evaluated whole: a short-circuit would branch on data.
        const bool core = (unit > 0) & (run(2) == unit) & (run(3) == unit * 3) &
                          (run(4) == unit) & (run(5) == unit);
        if (!core) {
            return 0;
        }
        return (run(0) >= unit * 4 && run(6) >= unit ? 1 : 0) +
               (run(6) >= unit * 4 && run(0) >= unit ? 1 : 0);
    }

    int terminateAndCount(bool runIsDark, int runLength) {
        if (runIsDark) {
            add(runLength);
            runLength = 0;
        }
        add(runLength + n_);  // the light border after the line
        return countPatterns();
    }

private:
    // The k-th newest run, 0 before any.
    int run(unsigned k) const { return ring_[(newest_ - k) & 7]; }

    int n_;
    bool started_ = false;
    unsigned newest_ = 0;
    std::array<int, 8> ring_{};
};

long scoreRun(int length) { return length >= 5 ? kPenaltyRun + (length - 5) : 0; }

// Penalties of runs and finder-like patterns along one line of n modules. `ends` has room for
// n entries. The runs are found first, without a branch per module (module colours are close
// to random, so such a branch would mostly be mispredicted), then scored one by one.
long scoreLine(const std::uint8_t* line, int n, int* ends) {
    int runs = 0;
    for (int i = 1; i < n; ++i) {
        ends[runs] = i;
        runs += line[i] != line[i - 1] ? 1 : 0;
    }
    ends[runs++] = n;

    long score = 0;
    RunHistory history(n);
    bool dark = line[0] != 0;
    if (dark) {
        history.add(0);  // the line starts with an empty light run
    }
    int start = 0;
    for (int r = 0; r + 1 < runs; ++r) {
        const int length = ends[r] - start;
        start = ends[r];
        score += scoreRun(length);
        history.add(length);
        if (!dark) {
            score += history.countPatterns() * kPenaltyFinder;
        }
        dark = !dark;
    }
    const int last = n - start;
    score += scoreRun(last);
    return score + history.terminateAndCount(dark, last) * kPenaltyFinder;
}

// Scores grids of one side n, keeping its scratch buffers from one grid to the next.
class PenaltyScorer {
public:
    explicit PenaltyScorer(int n)
        : n_(n), transposed_(static_cast<std::size_t>(n) * static_cast<std::size_t>(n)),
          ends_(static_cast<std::size_t>(n)) {}

    long score(const ModuleGrid& grid) {
        const int n = n_;
        const auto side = static_cast<std::size_t>(n);
        long score = 0;
        // Columns are scored as the rows of the transposed grid, so both read memory in order.
        for (std::size_t y = 0; y < side; ++y) {
            score += scoreLine(grid.data() + y * side, n, ends_.data());
            for (std::size_t x = 0; x < side; ++x) {
                transposed_[x * side + y] = grid[y * side + x];
            }
        }
        for (std::size_t x = 0; x < side; ++x) {
            score += scoreLine(transposed_.data() + x * side, n, ends_.data());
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
    std::vector<int> ends_;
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
