#include "qr/segment_plan.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <optional>
#include <qrcodegen/qrcodegen.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "qr/long_payloads.hpp"
#include "qr/qr_encode.hpp"
#include "qr/segment_oracle.hpp"
#include "qr/segmentation.hpp"

namespace qrlabel::qr {
namespace {

using testing::longPayloads;
using testing::LongRow;
using testing::oracleFewestBits;
using testing::OracleSplit;
using testing::repeated;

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
