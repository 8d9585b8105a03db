/*
 * Checks both directions between Unix seconds and HTTP dates: formatting gives one form, while
 * parsing accepts three and answers nullopt for text it cannot read as a date.
 */
#include "http/http_date.hpp"

#include <gtest/gtest.h>

namespace qrlabel::http {
namespace {

TEST(HttpDate, FormatsImfFixdate) {
    EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // Past 2038: dates stay right where time_t is 64 bits wide, the 32-bit build included.
    EXPECT_EQ(formatHttpDate(4102444800), "Fri, 01 Jan 2100 00:00:00 GMT");
}

TEST(HttpDate, ParsesTheThreeForms) {
    struct Row {
        const char* name;
        const char* text;
        std::optional<std::int64_t> want;
    };
    // The first three rows write the same second in different forms, so they want the same number;
    // the two-digit year 94 must come out as 1994. Out-of-range fields fail instead of rolling
    // over: hour 24 is not taken as midnight of the next day.
    const Row rows[] = {
        {"IMF-fixdate", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"RFC 850", "Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"asctime", "Sun Nov  6 08:49:37 1994", 784111777},
        {"after 2038", "Fri, 01 Jan 2100 00:00:00 GMT", 4102444800},
        {"trailing text", "Sun, 06 Nov 1994 08:49:37 GMT x", std::nullopt},
        {"not GMT", "Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"bad month", "Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"hour 24", "Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"day 32", "Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
        {"empty", "", std::nullopt},
        {"garbage", "yesterday", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseHttpDate(row.text), row.want);
    }
}

}  // namespace
}  // namespace qrlabel::http
