/*
 * Checks decodeUtf8 on valid and malformed input, then uses it to read back what appendUtf8
 * writes. The first test fixes the decoder against known bytes, which is what gives the round trip
 * its worth.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qrlabel::text {
namespace {

TEST(DecodeUtf8, AcceptsShortestFormsOfScalarValuesOnly) {
    struct Row {
        const char* name;
        std::string input;
        char32_t wantCodePoint;
        std::size_t wantLength;
    };
    // Two bytes carry 5 and 6 bits: C2 A0 is 2 * 64 + 32, or 0xA0. C0 A0 would give 32 the same
    // way, but a space has a one-byte form, so it is refused.
    const Row rows[] = {
        {"ascii", "a", U'a', 1},
        {"two bytes", "\xC2\xA0x", 0xA0, 2},
        {"three bytes", "\xE3\x80\x80", 0x3000, 3},
        {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
        {"empty", "", 0, 0},
        {"lone continuation", "\x80", 0, 0},
        {"overlong two bytes", "\xC0\xA0", 0, 0},
        {"overlong three bytes", "\xE0\x80\xA0", 0, 0},
        {"surrogate", "\xED\xA0\x80", 0, 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"cut short", "\xE3\x80", 0, 0},
        {"bad continuation", "\xE3\x80\x41", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Utf8Char got = decodeUtf8(row.input);
        EXPECT_EQ(got.length, row.wantLength);
        // Where the length is 0 there is no character, and the code point is not looked at.
        if (row.wantLength != 0) {
            EXPECT_EQ(got.codePoint, row.wantCodePoint);
        }
    }
}

TEST(AppendUtf8, EncodesWhatDecodeUtf8Reads) {
    // Each pair of neighbours, such as 0x7F and 0x80, straddles a change in the number of bytes.
    for (const char32_t cp :
         {U'a', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0x3000},
          char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
        SCOPED_TRACE(static_cast<unsigned>(cp));
        std::string encoded;
        appendUtf8(encoded, cp);
        const Utf8Char back = decodeUtf8(encoded);
        EXPECT_EQ(back.length, encoded.size());
        EXPECT_EQ(back.codePoint, cp);
    }
}

}  // namespace
}  // namespace qrlabel::text
