// Test-side searches for the fewest bits of a payload split into segments.

#pragma once

// Written independently of the code under test: one tries every split into numeric,
// alphanumeric and byte segments, the other every segment (a shortest path over positions).

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "qr/segmentation.hpp"

namespace qrlabel::qr::testing {

inline bool oracleFits(char c, SegmentMode mode) {
    switch (mode) {
        case SegmentMode::numeric:
            return std::string_view("0123456789").find(c) != std::string_view::npos;
        case SegmentMode::alphanumeric:
            return std::string_view("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:").find(c) !=
                   std::string_view::npos;
        case SegmentMode::byte:
            return true;
    }
    return false;
}

// Mode indicator, count field (ISO/IEC 18004, table 3) and data bits of one segment.
inline std::size_t oracleSegmentBits(SegmentMode mode, std::size_t length,
                                     CountWidthClass widthClass) {
    const int klass = static_cast<int>(widthClass);
    switch (mode) {
        case SegmentMode::numeric: {
            const std::size_t rest[] = {0, 4, 7};
            return 4 +
                   (klass == 0   ? 10u
                    : klass == 1 ? 12u
                                 : 14u) +
                   length / 3 * 10 + rest[length % 3];
        }
        case SegmentMode::alphanumeric:
            return 4 +
                   (klass == 0   ? 9u
                    : klass == 1 ? 11u
                                 : 13u) +
                   length / 2 * 11 + length % 2 * 6;
        case SegmentMode::byte:
            return 4 + (klass == 0 ? 8u : 16u) + 8 * length;
    }
    return 0;
}

constexpr SegmentMode kOracleModes[] = {SegmentMode::numeric, SegmentMode::alphanumeric,
                                        SegmentMode::byte};

inline bool oracleRunFits(std::string_view run, SegmentMode mode) {
    for (const char c : run) {
        if (!oracleFits(c, mode)) return false;
    }
    return true;
}

// Tries every split: each way of cutting the payload into pieces, each piece in each mode
// that holds it. Exponential; for payloads of a dozen bytes at most.
inline void trySplits(std::string_view payload, std::size_t at, std::size_t bitsSoFar,
                      CountWidthClass widthClass, std::size_t& best) {
    if (at == payload.size()) {
        best = std::min(best, bitsSoFar);
        return;
    }
    for (std::size_t end = at + 1; end <= payload.size(); ++end) {
        for (const SegmentMode mode : kOracleModes) {
            if (!oracleRunFits(payload.substr(at, end - at), mode)) continue;
            trySplits(payload, end, bitsSoFar + oracleSegmentBits(mode, end - at, widthClass),
                      widthClass, best);
        }
    }
}

inline std::size_t oracleBitsOverAllSplits(std::string_view payload, CountWidthClass widthClass) {
    std::size_t best = std::numeric_limits<std::size_t>::max();
    trySplits(payload, 0, 0, widthClass, best);
    return best;
}

struct OracleSplit {
    std::vector<Segment> segments;
    std::size_t bits = 0;
};

// The fewest bits over every segment [i, j) in every mode that holds it: best[j] is the least
// cost of the first j bytes. Quadratic; fine for a few thousand bytes.
inline OracleSplit oracleFewestBits(std::string_view payload, CountWidthClass widthClass) {
    const std::size_t n = payload.size();
    std::vector<std::size_t> best(n + 1, std::numeric_limits<std::size_t>::max());
    std::vector<Segment> last(n + 1);
    best[0] = 0;
    for (std::size_t j = 1; j <= n; ++j) {
        bool numeric = true;
        bool alphanumeric = true;
        for (std::size_t i = j; i-- > 0;) {
            numeric = numeric && oracleFits(payload[i], SegmentMode::numeric);
            alphanumeric = alphanumeric && oracleFits(payload[i], SegmentMode::alphanumeric);
            for (const SegmentMode mode : kOracleModes) {
                if (mode == SegmentMode::numeric && !numeric) continue;
                if (mode == SegmentMode::alphanumeric && !alphanumeric) continue;
                const std::size_t bits = best[i] + oracleSegmentBits(mode, j - i, widthClass);
                if (bits < best[j]) {
                    best[j] = bits;
                    last[j] = Segment{mode, i, j - i};
                }
            }
        }
    }
    OracleSplit split;
    split.bits = best[n];
    for (std::size_t j = n; j > 0; j = last[j].begin)
        split.segments.insert(split.segments.begin(), last[j]);
    return split;
}

}  // namespace qrlabel::qr::testing
