#include "qr/mask_choice.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "qr/bit_line.hpp"
#include "qr/function_modules.hpp"
#include "qr/penalty_rules.hpp"

namespace qrlabel::qr {
namespace {

// Calls `use` with the data mask pattern `mask` of ISO/IEC 18004 (7.8.2) as a function of
// (x, y) that is true where a module is inverted; each pattern is its own lambda, so loops
// over modules compile without a switch per module.
template <typename Use>
void withPattern(int mask, Use use) {
    switch (mask) {
        case 0:
            return use([](int x, int y) { return (x + y) % 2 == 0; });
        case 1:
            return use([](int /*x*/, int y) { return y % 2 == 0; });
        case 2:
            return use([](int x, int /*y*/) { return x % 3 == 0; });
        case 3:
            return use([](int x, int y) { return (x + y) % 3 == 0; });
        case 4:
            return use([](int x, int y) { return (x / 3 + y / 2) % 2 == 0; });
        case 5:
            return use([](int x, int y) { return x * y % 2 + x * y % 3 == 0; });
        case 6:
            return use([](int x, int y) { return (x * y % 2 + x * y % 3) % 2 == 0; });
        case 7:
            return use([](int x, int y) { return ((x + y) % 2 + x * y % 3) % 2 == 0; });
        default:
            assert(false);
    }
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

QrSymbol withBestMask(const qrcodegen::QrCode& qr) {
    const int n = qr.getSize();
    const MaskCandidates candidates(qr);
    // Finder-like patterns cost the most to find in the larger symbols, where the time goes
    // (bench/qr_png_bench.cpp, BM_ScoreFinders against BM_ScoreWithoutFinders), and they only
    // add to a score. So every mask is scored without them first, and they are then counted in
    // order of those partial scores, until no partial score left can reach the best total
    // (ties go to the lower mask, as in a plain first-to-last comparison).
    //
    // Worth its code: the whole encoding, this choice included, takes a fraction of the time
    // the library takes to choose the mask itself, the more so the larger the symbol
    // (bench/qr_png_bench.cpp, BM_EncodeQr against BM_LibraryEncodeChoosingMask).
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
