// The small text helpers that the web, probe and INI code share.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/ascii_case.hpp"
#include "text/decimal.hpp"
#include "text/percent_encoding.hpp"
#include "text/utf8.hpp"

namespace qrlabel::text {
namespace {

TEST(ParseDecimal, TakesDigitsOnlyUpTo64Bits) {
    struct Row {
        const char* name;
        std::string input;
        std::optional<std::uint64_t> want;
    };
    // Bad characters at either end give nullopt, not the number formed by the digits around them.
    // The two largest rows lie on either side of the 64-bit limit, where a value that wrapped
    // would look valid.
    const Row rows[] = {
        {"zero", "0", 0},
        {"leading zeros", "007", 7},
        {"largest", "18446744073709551615", 18446744073709551615u},
        {"one past the largest", "18446744073709551616", std::nullopt},
        {"empty", "", std::nullopt},
        {"plus sign", "+1", std::nullopt},
        {"minus sign", "-1", std::nullopt},
        {"trailing space", "12 ", std::nullopt},
        {"trailing letter", "12k", std::nullopt},
        {"leading space", " 12", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseDecimal(row.input), row.want);
    }
    // No range check takes place here, so a number too large for parseDecimal still counts as
    // digits. Empty text does not.
    EXPECT_TRUE(isAllDigits("18446744073709551616"));
    EXPECT_FALSE(isAllDigits(""));
    EXPECT_FALSE(isAllDigits("1a"));
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(equalsIgnoringAsciiCase("Keep-Alive", "keep-alive"));
    EXPECT_TRUE(equalsIgnoringAsciiCase("", ""));
    EXPECT_FALSE(equalsIgnoringAsciiCase("close", "closed"));
    // '@' and '`' sit next to the letters; Latin-1 capitals are not letters here.
    EXPECT_FALSE(equalsIgnoringAsciiCase("@", "`"));
    // 0x89 and 0xA9 differ by 0x20, just as 'A' and 'a' do, so a fold that flipped that bit
    // without first testing for a letter would call these two equal.
    EXPECT_FALSE(equalsIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));
    EXPECT_TRUE(startsWithIgnoringAsciiCase("BYTES=0-1", "bytes="));
    // A text shorter than the prefix cannot match, even when all of it agrees with the prefix.
    EXPECT_FALSE(startsWithIgnoringAsciiCase("byte", "bytes="));
}

TEST(PercentEncode, EscapesWhatTheCallerDoesNotKeep) {
    EXPECT_EQ(percentEncode("a-b_c.d~e", isUnreserved), "a-b_c.d~e");
    // The '%' itself becomes "%25"; left as it is, it would be read as the start of an escape when
    // decoded.
    EXPECT_EQ(percentEncode("a b/%\xFF", isUnreserved), "a%20b%2F%25%FF");
    EXPECT_EQ(percentEncode("", isUnreserved), "");
}

// A length of 0 stands for both empty input and refused bytes, so a caller that steps through text
// by the length must handle 0 itself or it would not move on.
TEST(DecodeUtf8, AcceptsShortestFormsOfScalarValuesOnly) {
    struct Row {
        const char* name;
        std::string input;
        char32_t wantCodePoint;
        std::size_t wantLength;
    };
    // The refused rows would give plausible values if only the bits were collected: C0 A0 and E0
    // 80 A0 both give 0x20, a space, ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives
    // 0x110000. The 'x' after the two-byte character shows that one character is read, not the
    // whole input.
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
        // For refused input only the length is checked; its code point is left open.
        if (row.wantLength != 0) {
            EXPECT_EQ(got.codePoint, row.wantCodePoint);
        }
    }
}

// The values lie on the edges where the encoded length changes: 0x7F and 0x80, 0x7FF and 0x800,
// 0xFFFF and 0x10000, and then the last code point.
TEST(AppendUtf8, EncodesWhatDecodeUtf8Reads) {
    for (const char32_t cp : {U'a', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF},
                              char32_t{0x800}, char32_t{0x3000}, char32_t{0xFFFF},
                              char32_t{0x10000}, char32_t{0x10FFFF}}) {
        SCOPED_TRACE(static_cast<unsigned>(cp));
        std::string encoded;
        appendUtf8(encoded, cp);
        const Utf8Char back = decodeUtf8(encoded);
        // Equal lengths show that appendUtf8 wrote one whole character and nothing after it.
        EXPECT_EQ(back.length, encoded.size());
        EXPECT_EQ(back.codePoint, cp);
    }
}

}  // namespace
}  // namespace qrlabel::text
