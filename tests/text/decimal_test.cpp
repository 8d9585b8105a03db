/*
 * Checks that parseDecimal accepts nothing but digits whose value fits in 64 bits, and that
 * isAllDigits looks at the characters alone.
 */
#include "text/decimal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qrlabel::text {
namespace {

TEST(ParseDecimal, TakesDigitsOnlyUpTo64Bits) {
    struct Row {
        const char* name;
        std::string input;
        std::optional<std::uint64_t> want;
    };
    // The largest value is 2^64 - 1; one more must give nullopt and not wrap round to 0.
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
    // parseDecimal refuses this same text, so isAllDigits being true does not promise a value.
    EXPECT_TRUE(isAllDigits("18446744073709551616"));
    EXPECT_FALSE(isAllDigits(""));
    EXPECT_FALSE(isAllDigits("1a"));
}

}  // namespace
}  // namespace qrlabel::text
