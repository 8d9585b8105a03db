#include "qr/segmentation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <qrcodegen/qrcodegen.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "qr/long_payloads.hpp"
#include "qr/qr_encode.hpp"
#include "qr/segment_oracle.hpp"
#include "qr/segment_plan.hpp"

namespace qrlabel::qr {
namespace {

using testing::longPayloads;
using testing::LongRow;
using testing::oracleBitsOverAllSplits;
using testing::oracleFewestBits;

constexpr CountWidthClass kClasses[] = {CountWidthClass::small, CountWidthClass::medium,
                                        CountWidthClass::large};
// A version of each width class, for asking the library.
int versionOf(CountWidthClass widthClass) {
    // The library derives the count field width from a version, so the lowest version of each
    // class stands for it: the classes span 1 to 9, 10 to 26 and 27 to 40.
    return widthClass == CountWidthClass::small    ? 1
           : widthClass == CountWidthClass::medium ? 10
                                                   : 27;
}

// The segments cover the payload in order, each byte fits its segment's mode, and the bits
// are what the library counts for the same segments.
void expectSoundSplit(std::string_view payload, const Segmentation& split,
                      CountWidthClass widthClass) {
    std::size_t at = 0;
    for (const Segment& segment : split.segments) {
        // Matching the running end here, together with the size check after the loop, rules out
        // gaps, overlaps and segments out of order.
        EXPECT_EQ(segment.begin, at);
        EXPECT_GT(segment.length, 0u);
        for (std::size_t i = segment.begin; i < segment.begin + segment.length; ++i) {
            EXPECT_TRUE(testing::oracleFits(payload[i], segment.mode)) << "byte " << i;
        }
        at += segment.length;
    }
    EXPECT_EQ(at, payload.size());
    const int libraryBits =
        qrcodegen::QrSegment::getTotalBits(makeQrSegments(payload, split), versionOf(widthClass));
    // getTotalBits returns a negative value when a segment's length does not fit its count field,
    // which leaves no total to compare.
    if (libraryBits >= 0) {
        EXPECT_EQ(split.bits, static_cast<std::size_t>(libraryBits));
    } else {
        // A segment outgrows its count field: then no version of the class holds the split.
        const int last = widthClass == CountWidthClass::small    ? 9
                         : widthClass == CountWidthClass::medium ? 26
                                                                 : 40;
        // For example, 256 bytes in one segment overflow the small class's 8-bit count; they take
        // 4 + 8 + 2048 = 2060 bits, above version 9's 1456.
        EXPECT_GT(split.bits, dataCapacityBitsM(last));
    }
}

// Every text of 1 to 6 bytes over a digit, an upper-case letter and a lower-case letter, and
// hand-picked and random texts up to 11 bytes: the fewest bits equal those of the best of all
// splits, found by trying every one.
std::vector<std::string> shortPayloads() {
    std::vector<std::string> payloads;
    const std::string alphabet = "7Qq";
    std::vector<std::string> layer = {""};
    for (int length = 1; length <= 6; ++length) {
        std::vector<std::string> longer;
        for (const std::string& s : layer) {
            for (const char c : alphabet) longer.push_back(s + c);
        }
        payloads.insert(payloads.end(), longer.begin(), longer.end());
        layer = std::move(longer);
    }
    for (const char* s :
         {"a123", "a1234", "A1234567", "AB12345678", "1234567ABC", "ab12345678", "a12345678b",
          "0000000abc", "A1B2C3D4E5", "1234567890a", "HTTP://X/1234", "ab:/123456"}) {
        payloads.emplace_back(s);
    }
    std::mt19937 random(12);
    const std::string pool("0123456789ABCZ $%*+-./:az#\xff\0\0", 29);
    for (int i = 0; i < 150; ++i) {
        std::string s(7 + random() % 3, ' ');
        for (char& c : s) c = pool[random() % pool.size()];
        payloads.push_back(s);
    }
    return payloads;
}

TEST(SegmentPayload, TakesAsFewBitsAsTheBestOfAllSplits) {
    for (const std::string& payload : shortPayloads()) {
        for (const CountWidthClass widthClass : kClasses) {
            SCOPED_TRACE("payload \"" + payload + "\" class " +
                         std::to_string(static_cast<int>(widthClass)));
            const Segmentation split = segmentPayload(payload, widthClass);
            EXPECT_EQ(split.bits, oracleBitsOverAllSplits(payload, widthClass));
            expectSoundSplit(payload, split, widthClass);
        }
    }
}

TEST(SegmentPayload, KeepsOneSegmentUnlessASplitIsStrictlyShorter) {
    struct Row {
        const char* name;
        std::string payload;
        std::vector<Segment> want;
    };
    using M = SegmentMode;
    // The small class's headers take 14 bits for numeric, 13 for alphanumeric and 12 for byte.
    // AB12CD thus costs 13 + 33 = 46 bits whole, but 24 + 21 + 24 = 69 when cut around its digits.
    const Row rows[] = {
        {"a split of equal length (20 + 24 bits against 44) stays one byte segment",
         "a123",
         {{M::byte, 0, 4}}},
        {"one digit more makes the split shorter (48 against 52 bits)",
         "a1234",
         {{M::byte, 0, 1}, {M::numeric, 1, 4}}},
        {"digits only: one numeric segment", "0123456789", {{M::numeric, 0, 10}}},
        {"upper case and digits too short to split", "AB12CD", {{M::alphanumeric, 0, 6}}},
        {"a long digit run inside upper case (129 against 145 bits)",
         "AB" + std::string(20, '5') + "CD",
         {{M::alphanumeric, 0, 2}, {M::numeric, 2, 20}, {M::alphanumeric, 22, 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The segments are compared because a bit total cannot settle a tie: both forms of a123
        // cost 44.
        EXPECT_EQ(segmentPayload(row.payload, CountWidthClass::small).segments, row.want);
    }
}

TEST(SegmentPayload, TakesAsFewBitsAsTheBestOfAllSegmentsForLongPayloads) {
    for (const LongRow& row : longPayloads()) {
        for (const CountWidthClass widthClass : kClasses) {
            SCOPED_TRACE(row.name + " class " + std::to_string(static_cast<int>(widthClass)));
            const Segmentation split = segmentPayload(row.payload, widthClass);
            EXPECT_EQ(split.bits, oracleFewestBits(row.payload, widthClass).bits);
            expectSoundSplit(row.payload, split, widthClass);
        }
    }
}

}  // namespace
}  // namespace qrlabel::qr
