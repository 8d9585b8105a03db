#include "qr/segment_plan.hpp"

#include <array>

namespace qrlabel::qr {
namespace {

constexpr std::array<std::size_t, 40> kDataCodewordsM = {
    16,   28,   44,   64,   86,   108,  124,  154,  182,  216,  254,  290,  334,  365,
    415,  453,  507,  563,  627,  669,  714,  782,  860,  914,  1000, 1062, 1128, 1193,
    1267, 1373, 1455, 1541, 1631, 1725, 1812, 1914, 1992, 2102, 2216, 2334};

struct VersionRange {
    CountWidthClass widthClass;
    int first;
    int last;
};
constexpr VersionRange kVersionRanges[] = {
    {CountWidthClass::small, 1, 9},
    {CountWidthClass::medium, 10, 26},
    {CountWidthClass::large, 27, 40},
};

bool countsFit(const Segmentation& segmentation, CountWidthClass widthClass) {
    for (const Segment& segment : segmentation.segments) {
        const int bits = countFieldBits(segment.mode, widthClass);
        if (segment.length >= (std::size_t{1} << bits)) return false;
    }
    return true;
}

// No split carries a character in fewer than 10/3 bits, and every segment has a header of at
// least 12 bits.
std::size_t leastBits(std::size_t length) { return 12 + (length * 10 + 2) / 3; }

}  // namespace

std::size_t dataCapacityBitsM(int version) {
    return kDataCodewordsM[static_cast<std::size_t>(version - 1)] * 8;
}

std::optional<SymbolPlan> planSymbol(std::string_view payload) {
    for (const VersionRange& range : kVersionRanges) {
        if (leastBits(payload.size()) > dataCapacityBitsM(range.last)) continue;
        Segmentation segmentation = segmentPayload(payload, range.widthClass);
        // A segment too long for its count field needs more bits on its own than the largest
        // version of the range holds, so the capacity test below would refuse it too; the
        // check keeps that from resting on the numbers alone.
        if (!countsFit(segmentation, range.widthClass)) continue;
        for (int version = range.first; version <= range.last; ++version) {
            if (segmentation.bits <= dataCapacityBitsM(version)) {
                return SymbolPlan{version, std::move(segmentation)};
            }
        }
    }
    return std::nullopt;
}

}  // namespace qrlabel::qr
