#include "http/location.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/request_target.hpp"
#include "support/copying_forms.hpp"

namespace qrlabel::http {
namespace {

// The location made whole the plain way, to hold the pieces against.
std::string madeWhole(const LocationParts& location) {
    std::string out = location.lead;
    out += escapePath(location.cleansPath ? cleanPath(location.path) : std::string(location.path));
    if (!location.query.empty()) out.append("?").append(location.query);
    return out;
}

TEST(LocationPieces, MakeTheLocationAPieceAtATime) {
    struct Row {
        const char* name;
        LocationParts location;
    };
    const std::string plain(3 * kLocationPieceBytes + 7, 'p');
    const std::string spaces(kLocationPieceBytes, ' ');  // each escapes to three bytes
    const std::string query(2 * kLocationPieceBytes, 'q');
    // The rows' paths are views: these hold them.
    const std::string plainPath = "/" + plain;
    const std::string escapesPath = "/" + spaces + "/x";
    const std::string climbingPath = "/a/../" + plain + "/./";
    const Row rows[] = {
        {"lead alone", {.lead = "./"}},
        {"lead and query", {.lead = "sub/", .query = "x=1"}},
        {"a path escaped", {.path = "/a b?#%"}},
        {"a path cleaned, then escaped", {.path = "/a/./b c/../d//", .cleansPath = true}},
        {"a path that goes back to the root", {.path = "/a/../..", .cleansPath = true}},
        {"a long plain path and query", {.path = plainPath, .query = query}},
        {"a long path of escapes", {.path = escapesPath, .cleansPath = true}},
        {"a long path cleaned", {.path = climbingPath, .cleansPath = true}},
        {"an empty path cleaned, the root", {.cleansPath = true}},
        {"nothing at all", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string joined;
        std::size_t largestMade = 0;
        EXPECT_TRUE(forEachLocationPiece(row.location, [&](std::string_view piece) {
            joined.append(piece);
            // Only the lead and the query are passed as they are; the path is made in pieces.
            if (piece != row.location.lead && piece != row.location.query)
                largestMade = std::max(largestMade, piece.size());
            return true;
        }));
        const std::string want = madeWhole(row.location);
        EXPECT_TRUE(joined == want) << joined.substr(0, 80) << " / " << want.substr(0, 80);
        EXPECT_TRUE(makeLocation(row.location) == want);
        EXPECT_EQ(locationSize(row.location), want.size());
        EXPECT_EQ(isEmptyLocation(row.location), want.empty());
        EXPECT_LE(largestMade, kLocationPieceBytes);
    }
}

TEST(LocationPieces, StopWhenThePieceIsRefused) {
    const std::string path = "/" + std::string(4 * kLocationPieceBytes, 'p');
    const LocationParts location{.lead = "x", .path = path, .query = "q"};
    int taken = 0;
    EXPECT_FALSE(forEachLocationPiece(location, [&](std::string_view) { return ++taken < 2; }));
    EXPECT_EQ(taken, 2);
}

}  // namespace
}  // namespace qrlabel::http
