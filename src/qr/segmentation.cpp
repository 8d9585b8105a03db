#include "qr/segmentation.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace qrlabel::qr {
namespace {

constexpr int kModeCount = 3;
constexpr int kModeIndicatorBits = 4;

// Costs are counted in sixths of a bit, so that every mode's cost per character is whole:
// a digit takes 10/3 bits (20 sixths), an alphanumeric character 11/2 (33), a byte 8 (48).
// A segment of k characters takes exactly ceil(k * cost / 6) data bits in each mode.
constexpr std::array<std::size_t, kModeCount> kCharSixths = {20, 33, 48};
constexpr std::size_t kUnreachable = std::numeric_limits<std::size_t>::max();

// The most general mode each byte needs, as an index: 0 numeric, 1 alphanumeric, 2 byte.
// A byte fits mode m iff its index is at most m, since the modes nest.
constexpr std::array<std::uint8_t, 256> makeByteClasses() {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        classes[static_cast<std::size_t>(c)] = 2;
    }
    for (const char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:")) {
        classes[static_cast<unsigned char>(c)] = 1;
    }
    for (char c = '0'; c <= '9'; ++c) {
        classes[static_cast<unsigned char>(c)] = 0;
    }
    return classes;
}
constexpr std::array<std::uint8_t, 256> kByteClasses = makeByteClasses();

int byteClass(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }

std::size_t roundUpToBit(std::size_t sixths) { return (sixths + 5) / 6 * 6; }

Segmentation singleSegment(std::string_view payload, CountWidthClass widthClass) {
    const SegmentMode mode = mostGeneralMode(payload);
    return Segmentation{{Segment{mode, 0, payload.size()}},
                        segmentBits(mode, payload.size(), widthClass)};
}

// The split with the fewest bits: a dynamic programme over (position, mode of the segment
// that holds that position). cost[m] is the least cost, in sixths of a bit, of carrying the
// bytes so far with the last one in a segment of mode m, with every earlier segment rounded
// up to whole bits and the current one not. The rounding of the current segment is the same
// whatever follows, so keeping the least such cost per mode is exact. Starting a new segment
// of the mode already open never pays: its header costs more than the rounding saves.
Segmentation fewestBitsSplit(std::string_view payload, CountWidthClass widthClass) {
    std::array<std::size_t, kModeCount> headerSixths{};
    for (int m = 0; m < kModeCount; ++m) {
        headerSixths[static_cast<std::size_t>(m)] = static_cast<std::size_t>(
            6 * (kModeIndicatorBits + countFieldBits(static_cast<SegmentMode>(m), widthClass)));
    }
    const std::size_t n = payload.size();
    // previous[i * 3 + m]: the mode of position i - 1 on the best way to (i, m).
    std::vector<std::uint8_t> previous(n * kModeCount, 0);
    std::array<std::size_t, kModeCount> cost{};
    cost.fill(kUnreachable);
    for (std::size_t i = 0; i < n; ++i) {
        const int needed = byteClass(payload[i]);
        std::array<std::size_t, kModeCount> next{};
        next.fill(kUnreachable);
        for (int m = needed; m < kModeCount; ++m) {
            const auto mi = static_cast<std::size_t>(m);
            const std::size_t opening = headerSixths[mi] + kCharSixths[mi];
            if (i == 0) {
                next[mi] = opening;
                previous[mi] = static_cast<std::uint8_t>(m);
                continue;
            }
            std::size_t best = kUnreachable;
            int from = m;
            if (cost[mi] != kUnreachable) {
                best = cost[mi] + kCharSixths[mi];
            }
            for (int k = 0; k < kModeCount; ++k) {
                const auto ki = static_cast<std::size_t>(k);
                if (k == m || cost[ki] == kUnreachable) continue;
                const std::size_t switched = roundUpToBit(cost[ki]) + opening;
                if (switched < best) {
                    best = switched;
                    from = k;
                }
            }
            next[mi] = best;
            previous[i * kModeCount + mi] = static_cast<std::uint8_t>(from);
        }
        cost = next;
    }

    // The last byte fits byte mode at least, so some mode is reachable.
    int mode = kModeCount - 1;
    for (int m = kModeCount - 2; m >= 0; --m) {
        const std::size_t c = cost[static_cast<std::size_t>(m)];
        if (c != kUnreachable &&
            roundUpToBit(c) <= roundUpToBit(cost[static_cast<std::size_t>(mode)])) {
            mode = m;
        }
    }
    Segmentation split;
    split.bits = roundUpToBit(cost[static_cast<std::size_t>(mode)]) / 6;
    std::size_t end = n;
    for (std::size_t i = n; i-- > 0;) {
        const int from = previous[i * kModeCount + static_cast<std::size_t>(mode)];
        if (i == 0 || from != mode) {
            split.segments.push_back(Segment{static_cast<SegmentMode>(mode), i, end - i});
            end = i;
            mode = from;
        }
    }
    std::reverse(split.segments.begin(), split.segments.end());
    return split;
}

}  // namespace

CountWidthClass countWidthClassOf(int version) {
    if (version <= 9) return CountWidthClass::small;
    if (version <= 26) return CountWidthClass::medium;
    return CountWidthClass::large;
}

int countFieldBits(SegmentMode mode, CountWidthClass widthClass) {
    static constexpr int kBits[kModeCount][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}};
    return kBits[static_cast<int>(mode)][static_cast<int>(widthClass)];
}

bool fitsMode(char c, SegmentMode mode) { return byteClass(c) <= static_cast<int>(mode); }

SegmentMode mostGeneralMode(std::string_view payload) {
    int mode = 0;
    for (const char c : payload) {
        mode = std::max(mode, byteClass(c));
        if (mode == kModeCount - 1) break;
    }
    return static_cast<SegmentMode>(mode);
}

std::size_t segmentBits(SegmentMode mode, std::size_t length, CountWidthClass widthClass) {
    const auto header =
        static_cast<std::size_t>(kModeIndicatorBits + countFieldBits(mode, widthClass));
    return header + roundUpToBit(length * kCharSixths[static_cast<std::size_t>(mode)]) / 6;
}

Segmentation segmentPayload(std::string_view payload, CountWidthClass widthClass) {
    Segmentation single = singleSegment(payload, widthClass);
    // A payload in one mode has nothing to split into lower modes.
    if (single.segments.front().mode == SegmentMode::numeric) return single;
    Segmentation split = fewestBitsSplit(payload, widthClass);
    return split.bits < single.bits ? split : single;
}

}  // namespace qrlabel::qr
