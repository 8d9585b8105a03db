/*
 * Checks the choice of the QR mask against the qrcodegen library. Random-looking payloads are
 * encoded with a fixed mask; remaskModules then has to turn that symbol into the one the library
 * builds with any other mask, and withBestMask has to pick the mask the library picks by itself.
 * The tie test scores remasked grids with scorePenalty, so it relies on what the first test
 * establishes.
 */
#include "qr/mask_choice.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qr/noise_bytes.hpp"
#include "qr/penalty_rules.hpp"

namespace qrlabel::qr {
namespace {

using qrcodegen::QrCode;
using qrcodegen::QrSegment;
using testing::bytesFor;

// Level-M byte capacities of versions 1..40 (ISO/IEC 18004, table 7).
constexpr int kByteCapacity[41] = {0,    14,   26,   42,   62,   84,   106,  122,  152,  180,  213,
                                   251,  287,  331,  362,  412,  450,  504,  560,  624,  666,  711,
                                   779,  857,  911,  997,  1059, 1125, 1190, 1264, 1370, 1452, 1538,
                                   1628, 1722, 1809, 1911, 1989, 2099, 2213, 2331};

// A mask of -1 lets the library choose. The final false stops it from raising the error correction
// level when there is room, so the symbol stays at level M, and the smallest version that fits
// agrees with kByteCapacity.
QrCode encodeWithMask(const std::vector<std::uint8_t>& bytes, int mask) {
    return QrCode::encodeSegments({QrSegment::makeBytes(bytes)}, QrCode::Ecc::MEDIUM, 1, 40, mask,
                                  false);
}

// Modules are stored row by row at y * n + x with 1 for dark, the layout that remaskModules
// returns.
ModuleGrid modulesOf(const QrCode& qr) {
    const int n = qr.getSize();
    ModuleGrid grid(static_cast<std::size_t>(n * n));
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            grid[static_cast<std::size_t>(y * n + x)] = qr.getModule(x, y) ? 1 : 0;
        }
    }
    return grid;
}

TEST(RemaskModules, GivesTheSymbolTheLibraryBuildsWithThatMask) {
    for (int version = 1; version <= 40; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        const std::vector<std::uint8_t> bytes =
            bytesFor(kByteCapacity[version], static_cast<unsigned>(version));
        // Starting from mask 3, remaskModules has to take the old mask out as well as put the new
        // one in, and asking for 3 again must change nothing. The whole grid is compared, so the
        // format bits that name the mask must follow too.
        const QrCode fromMask3 = encodeWithMask(bytes, 3);
        ASSERT_EQ(fromMask3.getVersion(), version);
        for (int mask = 0; mask < 8; ++mask) {
            SCOPED_TRACE("mask " + std::to_string(mask));
            EXPECT_TRUE(remaskModules(fromMask3, mask) == modulesOf(encodeWithMask(bytes, mask)));
        }
    }
}

TEST(WithBestMask, GivesTheSymbolTheLibraryBuildsWhenGivenNoMask) {
    std::vector<int> chosen(8, 0);
    for (int version = 1; version <= 40; ++version) {
        for (unsigned seed = 0; seed < 3; ++seed) {
            SCOPED_TRACE("version " + std::to_string(version) + " seed " + std::to_string(seed));
            // The shortest and the longest payload of the version, and one between.
            const int shortest = kByteCapacity[version - 1] + 1;
            // Version 2 holds 15 to 26 bytes, so its three lengths are 15, 26 and (15 + 26) / 2 =
            // 20.
            const int length = seed == 0   ? shortest
                               : seed == 1 ? kByteCapacity[version]
                                           : (shortest + kByteCapacity[version]) / 2;
            // The factor 7 exceeds the largest seed, 2, so no two rows share a noise seed.
            const std::vector<std::uint8_t> bytes =
                bytesFor(length, seed + 7u * static_cast<unsigned>(version));
            const QrCode automatic = encodeWithMask(bytes, -1);
            // The input carries mask 0 whatever the best one is, so the choice cannot simply keep
            // the mask it was given.
            const QrSymbol symbol = withBestMask(encodeWithMask(bytes, 0));
            const int mask = symbol.mask;
            EXPECT_EQ(mask, automatic.getMask());
            EXPECT_EQ(symbol.version, version);
            EXPECT_EQ(symbol.size, automatic.getSize());
            EXPECT_TRUE(symbol.modules == modulesOf(automatic));
            ++chosen[static_cast<std::size_t>(mask)];
        }
    }
    // The rows exercise more than one winner, or the comparison would prove little.
    int distinct = 0;
    for (const int count : chosen) {
        distinct += count > 0 ? 1 : 0;
    }
    EXPECT_GE(distinct, 6);
}

// Where two masks share the lowest score, the library keeps the lower one; the choice scores
// in another order (by partial score) and must still agree. Ties are rare, so many small
// symbols are searched for them, and the test insists on having met enough.
TEST(WithBestMask, KeepsTheLowerOfMasksWithEqualLowestScores) {
    int ties = 0;
    for (int version = 1; version <= 4; ++version) {
        for (unsigned seed = 0; seed < 200; ++seed) {
            // The remainder keeps the length inside the version: version 2 gets 15 + seed % 12,
            // which is 15 to 26 bytes.
            const int length =
                kByteCapacity[version - 1] + 1 +
                static_cast<int>(seed) % (kByteCapacity[version] - kByteCapacity[version - 1]);
            const std::vector<std::uint8_t> bytes =
                bytesFor(length, seed + 1000u * static_cast<unsigned>(version));
            const QrCode first = encodeWithMask(bytes, 0);
            const int n = first.getSize();
            long best = 0;
            int atBest = 0;
            for (int mask = 0; mask < 8; ++mask) {
                const long score = scorePenalty(remaskModules(first, mask), n);
                // A strictly lower score starts the count again at 1, so atBest ends as the number
                // of masks that share the lowest score; ties at higher scores do not count.
                if (mask == 0 || score < best) {
                    best = score;
                    atBest = 1;
                } else if (score == best) {
                    ++atBest;
                }
            }
            // Symbols with a single best mask say nothing about ties and are left out of the
            // count.
            if (atBest < 2) {
                continue;
            }
            SCOPED_TRACE("version " + std::to_string(version) + " seed " + std::to_string(seed));
            ++ties;
            EXPECT_EQ(withBestMask(first).mask, encodeWithMask(bytes, -1).getMask());
        }
    }
    // Without this floor the test would pass even if no tie had ever come up among the 800
    // symbols.
    EXPECT_GE(ties, 5);
}

}  // namespace
}  // namespace qrlabel::qr
