/*
 * Checks how BodyFraming limits and wraps the pieces of a response body. One test follows a
 * declared length as its remaining count falls, and the other compares the framing kinds through a
 * table of prefixes and suffixes.
 */
#include "server/body_framing.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qrlabel::server {
namespace {

// The prefix is taken together with its size, so the helper does not rely on a terminator.
std::string prefixOf(const BodyFraming::PieceFrame& frame) {
    return std::string(frame.prefix, frame.prefixSize);
}

TEST(BodyFraming, DeclaredLengthTakesNoMoreThanIsLeft) {
    BodyFraming framing = BodyFraming::length(10);
    EXPECT_EQ(framing.room(4), 4u);
    EXPECT_FALSE(framing.overruns(10));
    // Leaves 10 - 4 = 6 bytes owed. That is why room(100) is cut to 6 below, and why 7 bytes
    // overrun while 6 do not.
    framing.recordSent(4);
    EXPECT_TRUE(framing.isShort());
    EXPECT_EQ(framing.room(100), 6u);
    EXPECT_TRUE(framing.overruns(7));
    EXPECT_FALSE(framing.overruns(6));
    framing.recordSent(6);
    EXPECT_FALSE(framing.isShort());
    EXPECT_EQ(framing.room(1), 0u);
    EXPECT_TRUE(framing.sendsBytesAsIs());
    EXPECT_EQ(prefixOf(framing.frame(6, true)), "");
    EXPECT_EQ(framing.frame(6, true).suffix, "");
}

TEST(BodyFraming, EachKindSaysWhatGoesAroundAPiece) {
    struct Row {
        const char* name;
        BodyFraming framing;
        std::size_t size;
        bool last;
        std::uint64_t wantRoom;
        bool wantAsIs;
        std::string wantPrefix;
        std::string wantSuffix;
    };
    // Chunk sizes are hexadecimal: 2048 is 800 and 26 is 1a. A zero-size chunk ends a chunked
    // body, so an empty piece that is not the last must produce nothing at all.
    const Row rows[] = {
        {"no body drops everything", BodyFraming::none(), 5, true, 0, false, "", ""},
        {"until close, as is", BodyFraming::untilClose(), 5, true, 5, true, "", ""},
        {"chunk", BodyFraming::chunked(), 2048, false, 2048, false, "800\r\n", "\r\n"},
        {"last chunk after a piece", BodyFraming::chunked(), 26, true, 26, false, "1a\r\n",
         "\r\n0\r\n\r\n"},
        {"last chunk alone", BodyFraming::chunked(), 0, true, 0, false, "", "0\r\n\r\n"},
        {"nothing to send", BodyFraming::chunked(), 0, false, 0, false, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.framing.room(row.size), row.wantRoom);
        EXPECT_FALSE(row.framing.overruns(row.size));
        EXPECT_FALSE(row.framing.isShort());
        EXPECT_EQ(row.framing.sendsBytesAsIs(), row.wantAsIs);
        const BodyFraming::PieceFrame frame = row.framing.frame(row.size, row.last);
        EXPECT_EQ(prefixOf(frame), row.wantPrefix);
        EXPECT_EQ(frame.suffix, row.wantSuffix);
    }
}

}  // namespace
}  // namespace qrlabel::server
