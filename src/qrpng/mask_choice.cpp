#include "qrpng/mask_choice.hpp"

#include <array>
#include <cassert>
#include <climits>
#include <cstdlib>
#include <utility>

namespace qrlabel::qrpng {
namespace {

constexpr long kPenaltyRun = 3;
constexpr long kPenaltyBlock = 3;
constexpr long kPenaltyFinder = 40;
constexpr long kPenaltyBalance = 10;

// The data mask patterns of ISO/IEC 18004, 7.8.2: true where a module is inverted.
bool isMasked(int mask, int x, int y) {
    switch (mask) {
        case 0: return (x + y) % 2 == 0;
        case 1: return y % 2 == 0;
        case 2: return x % 3 == 0;
        case 3: return (x + y) % 3 == 0;
        case 4: return (x / 3 + y / 2) % 2 == 0;
        case 5: return x * y % 2 + x * y % 3 == 0;
        case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
        case 7: return ((x + y) % 2 + x * y % 3) % 2 == 0;
        default: return false;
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

class Grid {
public:
    explicit Grid(int n) : n_(n), cells_(static_cast<std::size_t>(n * n), 0) {}
    std::uint8_t& at(int x, int y) { return cells_[static_cast<std::size_t>(y * n_ + x)]; }
    ModuleGrid& cells() { return cells_; }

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

// Draws both copies of the format information for `mask`, where qrcodegen draws them.
void drawFormatBits(Grid& grid, int n, int mask) {
    const int bits = formatBits(mask);
    const auto bit = [bits](int i) -> std::uint8_t { return (bits >> i & 1) != 0 ? 1 : 0; };
    for (int i = 0; i <= 5; ++i) {
        grid.at(8, i) = bit(i);
    }
    grid.at(8, 7) = bit(6);
    grid.at(8, 8) = bit(7);
    grid.at(7, 8) = bit(8);
    for (int i = 9; i < 15; ++i) {
        grid.at(14 - i, 8) = bit(i);
    }
    for (int i = 0; i < 8; ++i) {
        grid.at(n - 1 - i, 8) = bit(i);
    }
    for (int i = 8; i < 15; ++i) {
        grid.at(8, n - 15 + i) = bit(i);
    }
    grid.at(8, n - 8) = 1;
}

// Run lengths of one line for the finder-like pattern test, newest first, light border counted.
class RunHistory {
public:
    explicit RunHistory(int n) : n_(n) {}

    void add(int runLength) {
        if (runs_[0] == 0) {
            runLength += n_;  // the light border before the line
        }
        for (std::size_t i = runs_.size() - 1; i > 0; --i) {
            runs_[i] = runs_[i - 1];
        }
        runs_[0] = runLength;
    }

    // 0, 1 or 2: a dark-light-dark-dark-dark-light-dark run of 1:1:3:1:1 with a light run of
    // at least 4 on either side.
    int countPatterns() const {
        const int unit = runs_[1];
        const bool core = unit > 0 && runs_[2] == unit && runs_[3] == unit * 3 &&
                          runs_[4] == unit && runs_[5] == unit;
        return (core && runs_[0] >= unit * 4 && runs_[6] >= unit ? 1 : 0) +
               (core && runs_[6] >= unit * 4 && runs_[0] >= unit ? 1 : 0);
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
    int n_;
    std::array<int, 7> runs_{};
};

// Penalties of runs and finder-like patterns along one line; `at(i)` reads module i.
template <typename At>
long scoreLine(int n, At at) {
    long score = 0;
    bool runIsDark = false;
    int run = 0;
    RunHistory history(n);
    for (int i = 0; i < n; ++i) {
        const bool dark = at(i) != 0;
        if (dark == runIsDark) {
            ++run;
            if (run == 5) {
                score += kPenaltyRun;
            } else if (run > 5) {
                ++score;
            }
        } else {
            history.add(run);
            if (!runIsDark) {
                score += history.countPatterns() * kPenaltyFinder;
            }
            runIsDark = dark;
            run = 1;
        }
    }
    return score + history.terminateAndCount(runIsDark, run) * kPenaltyFinder;
}

}  // namespace

ModuleGrid remaskModules(const qrcodegen::QrCode& qr, int mask) {
    assert(qr.getErrorCorrectionLevel() == qrcodegen::QrCode::Ecc::MEDIUM);
    const int n = qr.getSize();
    const int own = qr.getMask();
    Grid function = markFunctionModules(qr.getVersion());
    Grid grid(n);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const bool dark = qr.getModule(x, y);
            const bool flip = function.at(x, y) == 0 && isMasked(own, x, y) != isMasked(mask, x, y);
            grid.at(x, y) = dark != flip ? 1 : 0;
        }
    }
    drawFormatBits(grid, n, mask);
    return std::move(grid.cells());
}

long scorePenalty(const ModuleGrid& grid, int n) {
    const auto cell = [&grid, n](int x, int y) { return grid[static_cast<std::size_t>(y * n + x)]; };
    long score = 0;
    for (int y = 0; y < n; ++y) {
        score += scoreLine(n, [&](int x) { return cell(x, y); });
    }
    for (int x = 0; x < n; ++x) {
        score += scoreLine(n, [&](int y) { return cell(x, y); });
    }
    for (int y = 0; y + 1 < n; ++y) {
        for (int x = 0; x + 1 < n; ++x) {
            const std::uint8_t c = cell(x, y);
            if (c == cell(x + 1, y) && c == cell(x, y + 1) && c == cell(x + 1, y + 1)) {
                score += kPenaltyBlock;
            }
        }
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

int chooseMask(const qrcodegen::QrCode& qr) {
    int best = 0;
    long bestScore = LONG_MAX;
    for (int mask = 0; mask < 8; ++mask) {
        const long score = scorePenalty(remaskModules(qr, mask), qr.getSize());
        if (score < bestScore) {
            best = mask;
            bestScore = score;
        }
    }
    return best;
}

}  // namespace qrlabel::qrpng
