/*
 * Checks both directions of percent encoding: decodePercent turns escapes into raw bytes or
 * refuses the whole input, and percentEncode escapes each byte that the given predicate does not
 * keep.
 */
#include "text/percent_encoding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qrlabel::text {
namespace {

TEST(DecodePercent, DecodesEscapesAndRefusesBrokenOnes) {
    struct Row {
        const char* name;
        std::string input;
        std::optional<std::string> want;
    };
    // Decoding stops at bytes: "/%2e%2E/x" becomes "/../x" with the dots left unresolved, and a
    // NUL stays in the result, which is why that row gives its length of 4.
    const Row rows[] = {
        {"plain text", "/a/b", "/a/b"},
        {"space", "/a%20b", "/a b"},
        {"lower and upper hex", "%2f%2F", "//"},
        {"encoded dots", "/%2e%2E/x", "/../x"},
        {"plus stays", "/a+b", "/a+b"},
        {"NUL", "/a%00b", std::string("/a\0b", 4)},
        {"high byte", "/%E4%B8%AD", "/\xE4\xB8\xAD"},
        {"percent at the end", "/a%", std::nullopt},
        {"one digit at the end", "/a%2", std::nullopt},
        {"non-hex digit", "/a%2g", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decodePercent(row.input), row.want);
    }
}

TEST(PercentEncode, EscapesWhatTheCallerDoesNotKeep) {
    EXPECT_EQ(percentEncode("a-b_c.d~e", isUnreserved), "a-b_c.d~e");
    // '/' is not unreserved, so it is escaped too, and hex digits come out in upper case.
    EXPECT_EQ(percentEncode("a b/%\xFF", isUnreserved), "a%20b%2F%25%FF");
    EXPECT_EQ(percentEncode("", isUnreserved), "");
}

}  // namespace
}  // namespace qrlabel::text
