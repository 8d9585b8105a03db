/*
 * Checks encodeBase64 against fixed vectors and then by round trips through a decoder written
 * here. The decoder works from its own alphabet table, so a mistake in the encoder is not undone
 * by the same mistake on the way back.
 */
#include "text/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qrlabel::text {
namespace {

// A character's index is its 6-bit value: 'A' is 0 and '/' is 63.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Independent decoder for round trips: strict, padded input only.
std::string decodeBase64(const std::string& text) {
    EXPECT_EQ(text.size() % 4, 0u);
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') {
            break;
        }
        const std::size_t value = kAlphabet.find(c);
        EXPECT_NE(value, std::string_view::npos) << "character " << int(c);
        // Only the low `count` bits still matter; older ones shift out at the top. For "Zg==", 'Z'
        // is 25 and 'g' is 32, so bits is 1632 with count 12; shifting right by 4 gives 102, which
        // is 'f', and the 4 bits left over are dropped.
        bits = bits << 6 | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return bytes;
}

TEST(EncodeBase64, MatchesTheRfc4648TestVectors) {
    struct Row {
        std::string input;
        std::string want;
    };
    const Row rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(encodeBase64(row.input), row.want);
    }
}

TEST(EncodeBase64, UsesPlusAndSlashForTheHighestValues) {
    // The bits of FB FF BF split into 62, 63, 62, 63.
    EXPECT_EQ(encodeBase64("\xfb\xff\xbf"), "+/+/");
    EXPECT_EQ(encodeBase64(std::string("\0\0\0", 3)), "AAAA");
}

TEST(EncodeBase64, RoundTripsEveryByteValueAtEveryPosition) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    // Three lengths that leave 0, 1 and 2 bytes in the last group; each byte value lands at
    // each of the three positions in a group across the shifted copies.
    for (std::size_t shift = 0; shift < 3; ++shift) {
        // The lengths are 256, 257 and 258, since the first `shift` bytes are moved to the end and
        // then added once more.
        const std::string input = all.substr(shift) + all.substr(0, shift) + all.substr(0, shift);
        SCOPED_TRACE(input.size());
        const std::string text = encodeBase64(input);
        // Each started group of 3 bytes makes 4 characters: all three lengths give 86 groups and
        // 344 characters.
        EXPECT_EQ(text.size(), (input.size() + 2) / 3 * 4);
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(decodeBase64(text), input);
    }
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(decodeBase64(encodeBase64(one)), one) << "byte " << b;
    }
}

}  // namespace
}  // namespace qrlabel::text
