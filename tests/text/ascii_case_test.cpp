#include "text/ascii_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qrlabel::text {
namespace {

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(equalsIgnoringAsciiCase("Keep-Alive", "keep-alive"));
    EXPECT_TRUE(equalsIgnoringAsciiCase("", ""));
    EXPECT_FALSE(equalsIgnoringAsciiCase("close", "closed"));
    // '@' and '`' sit next to the letters; Latin-1 capitals are not letters here.
    EXPECT_FALSE(equalsIgnoringAsciiCase("@", "`"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));
    EXPECT_TRUE(startsWithIgnoringAsciiCase("BYTES=0-1", "bytes="));
    EXPECT_FALSE(startsWithIgnoringAsciiCase("byte", "bytes="));
}

}  // namespace
}  // namespace qrlabel::text
