#include "qr/segmentation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <qrcodegen/qrcodegen.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "qr/qr_encode.hpp"
#include "qr/segment_oracle.hpp"
#include "qr/segment_plan.hpp"

namespace qrlabel::qr {
namespace {

using testing::oracleBitsOverAllSplits;
using testing::oracleFewestBits;
using testing::OracleSplit;

constexpr CountWidthClass kClasses[] = {CountWidthClass::small, CountWidthClass::medium,
                                        CountWidthClass::large};
// A version of each width class, for asking the library.
int versionOf(CountWidthClass widthClass) {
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
    if (libraryBits >= 0) {
        EXPECT_EQ(split.bits, static_cast<std::size_t>(libraryBits));
    } else {
        // A segment outgrows its count field: then no version of the class holds the split.
        const int last = widthClass == CountWidthClass::small    ? 9
                         : widthClass == CountWidthClass::medium ? 26
                                                                 : 40;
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
    const std::string pool = std::string("0123456789ABCZ $%*+-./:az#\xff", 28) + '\0';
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
        EXPECT_EQ(segmentPayload(row.payload, CountWidthClass::small).segments, row.want);
    }
}

std::string repeated(std::string_view unit, std::size_t length) {
    std::string s;
    while (s.size() < length) s.append(unit);
    s.resize(length);
    return s;
}

struct LongRow {
    std::string name;
    std::string payload;
};

// Mixed URLs and digits, upper-case URLs and digits, digits then lower case, alphanumerics
// then lower case, one mode throughout, and payloads at the ends of the width classes.
std::vector<LongRow> longPayloads() {
    return {
        {"URL and 300 digits", "https://x.test/?id=" + repeated("0123456789", 300)},
        {"label and 1,000 digits", "device-" + repeated("9876543210", 1000)},
        {"50 zeros and lower case", std::string(50, '0') + "abc"},
        {"2,400 digits and lower case", repeated("31415926535", 2400) + "ab"},
        {"upper-case URL and digits", "HTTPS://X.TEST/ID/" + repeated("1234567", 120)},
        {"alphanumerics then lower case", repeated("ABC-12/", 400) + "tail"},
        {"lower case with digit runs", repeated("label-42-id-000111222333444-", 900)},
        {"all digits", repeated("8", 1000)},
        {"all upper case", repeated("QRLABEL ", 700)},
        {"all bytes", repeated("lower case text, ", 1500)},
        {"digits and bytes alternating in short runs", repeated("12a34b", 600)},
    };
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

// The library's own capacity check: whether `split` fits `version` at level M.
bool libraryFits(std::string_view payload, const Segmentation& split, int version) {
    try {
        (void)qrcodegen::QrCode::encodeSegments(makeQrSegments(payload, split),
                                                qrcodegen::QrCode::Ecc::MEDIUM, version, version, 0,
                                                false);
        return true;
    } catch (const qrcodegen::data_too_long&) {
        return false;
    }
}

TEST(PlanSymbol, ChoosesTheSmallestVersionThatAnySplitFits) {
    std::vector<LongRow> rows = longPayloads();
    // Around the width class boundaries: the longest payloads of versions 9 and 26 and the
    // shortest of versions 10 and 27, in each mode and mixed.
    rows.push_back({"digits, v9 full", repeated("7", 432)});
    rows.push_back({"digits, v10 least", repeated("7", 433)});
    rows.push_back({"digits, v26 full", repeated("7", 2544)});
    rows.push_back({"digits, v27 least", repeated("7", 2545)});
    rows.push_back({"bytes, v9 full", repeated("x", 180)});
    rows.push_back({"bytes, v10 least", repeated("x", 181)});
    rows.push_back({"bytes, v26 full", repeated("x", 1059)});
    rows.push_back({"bytes, v27 least", repeated("x", 1060)});
    // A 36-bit byte segment and a numeric one: 421 digits make 1454 bits, and version 9
    // holds 1456; in versions 10..26 one letter and 2535 digits make 8494 of 8496 bits.
    rows.push_back({"mixed, v9 full", "id=" + repeated("0123456789", 421)});
    rows.push_back({"mixed, v10 least", "id=" + repeated("0123456789", 422)});
    rows.push_back({"mixed, v26 full", "x" + repeated("0123456789", 2535)});
    rows.push_back({"mixed, v27 least", "x" + repeated("0123456789", 2536)});
    const std::map<std::string, int> boundaryVersions = {
        {"digits, v9 full", 9},    {"digits, v10 least", 10}, {"digits, v26 full", 26},
        {"digits, v27 least", 27}, {"bytes, v9 full", 9},     {"bytes, v10 least", 10},
        {"bytes, v26 full", 26},   {"bytes, v27 least", 27},  {"mixed, v9 full", 9},
        {"mixed, v10 least", 10},  {"mixed, v26 full", 26},   {"mixed, v27 least", 27},
    };
    for (const LongRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<SymbolPlan> plan = planSymbol(row.payload);
        ASSERT_TRUE(plan.has_value());
        const int version = plan->version;
        if (const auto want = boundaryVersions.find(row.name); want != boundaryVersions.end()) {
            EXPECT_EQ(version, want->second);
        }
        // Our split fits the version it was planned for, as the library counts.
        EXPECT_TRUE(libraryFits(row.payload, plan->segmentation, version)) << "v" << version;
        EXPECT_EQ(plan->segmentation.bits,
                  oracleFewestBits(row.payload, countWidthClassOf(version)).bits);
        // The best split for the version below does not fit it.
        if (version > 1) {
            const OracleSplit best = oracleFewestBits(row.payload, countWidthClassOf(version - 1));
            const Segmentation asSegmentation{best.segments, best.bits};
            EXPECT_FALSE(libraryFits(row.payload, asSegmentation, version - 1))
                << "v" << version - 1 << " holds " << best.bits << " bits";
        }
    }
}

TEST(PlanSymbol, HasNothingWhenNoSplitFitsVersion40) {
    for (const std::string& payload : {repeated("x", 2332), repeated("7", 5597),
                                       repeated("AB", 3392), repeated("0123456789", 5590) + "ab"}) {
        SCOPED_TRACE(payload.size());
        EXPECT_FALSE(planSymbol(payload).has_value());
    }
}

// Pinned against the library: a byte segment of capacity/8 - 2 bytes (header of 12 or 20
// bits) fits, one of a byte more does not, so each table entry is exact.
TEST(DataCapacityBitsM, MatchesWhatTheLibraryFitsIntoEachVersion) {
    for (int version = 1; version <= 40; ++version) {
        SCOPED_TRACE(version);
        const std::size_t codewords = dataCapacityBitsM(version) / 8;
        const std::size_t header = version <= 9 ? 12 : 20;
        const std::size_t fitting = (codewords * 8 - header) / 8;
        for (const std::size_t length : {fitting, fitting + 1}) {
            const std::string payload(length, 'x');
            const Segmentation split{{Segment{SegmentMode::byte, 0, length}}, 0};
            EXPECT_EQ(libraryFits(payload, split, version), length == fitting) << length;
        }
    }
}

}  // namespace
}  // namespace qrlabel::qr
