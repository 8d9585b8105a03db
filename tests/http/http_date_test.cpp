#include "http/http_date.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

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

// The same instant written in the three forms, from the C library's own calendar.
struct ThreeForms {
    std::string imf;
    std::string rfc850;
    std::string asctime;
};

ThreeForms writeThreeForms(std::int64_t seconds) {
    static constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kLongDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
    static constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto t = static_cast<std::time_t>(seconds);
    struct tm u {};
    gmtime_r(&t, &u);
    char imf[64];
    char rfc850[64];
    char asc[64];
    std::snprintf(imf, sizeof imf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[u.tm_wday],
                  u.tm_mday, kMonthNames[u.tm_mon], u.tm_year + 1900, u.tm_hour, u.tm_min,
                  u.tm_sec);
    std::snprintf(rfc850, sizeof rfc850, "%s, %02d-%s-%02d %02d:%02d:%02d GMT",
                  kLongDayNames[u.tm_wday], u.tm_mday, kMonthNames[u.tm_mon], u.tm_year % 100,
                  u.tm_hour, u.tm_min, u.tm_sec);
    std::snprintf(asc, sizeof asc, "%s %s %2d %02d:%02d:%02d %04d", kDayNames[u.tm_wday],
                  kMonthNames[u.tm_mon], u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec,
                  u.tm_year + 1900);
    return {imf, rfc850, asc};
}

// Every day from 1970 to 2105, each at another time of day, written in each form and read
// back: every month, every leap day and every turn of a month or a year.
TEST(HttpDate, EveryDayReadsBackInEachForm) {
    constexpr std::int64_t kDays = 49'673;  // 1970-01-01 up to 2105-12-31
    constexpr std::int64_t kRfc850Until = 3'124'224'000;  // 2069-01-01: two-digit years end
    int mismatches = 0;  // reported one by one up to ten, then the loop stops
    const auto expectReadAs = [&](const std::string& text, std::int64_t want) {
        const std::optional<std::int64_t> got = parseHttpDate(text);
        if (got == want) return;
        ++mismatches;
        ADD_FAILURE() << text << " read as " << (got ? std::to_string(*got) : "nothing") << ", not "
                      << want;
    };
    for (std::int64_t day = 0; day < kDays && mismatches < 10; ++day) {
        const std::int64_t t = day * 86400 + (day * 7919) % 86400;
        const ThreeForms forms = writeThreeForms(t);
        if (formatHttpDate(t) != forms.imf) {
            ++mismatches;
            ADD_FAILURE() << t << " written as " << formatHttpDate(t) << ", not " << forms.imf;
        }
        expectReadAs(forms.imf, t);
        expectReadAs(forms.asctime, t);
        if (t < kRfc850Until) expectReadAs(forms.rfc850, t);
    }
}

TEST(HttpDate, LeapDaysOnlyInLeapYears) {
    struct Row {
        const char* name;
        const char* text;
        std::optional<std::int64_t> want;
    };
    const Row rows[] = {
        {"1972, divisible by 4", "Tue, 29 Feb 1972 12:30:45 GMT", 68214645},
        {"2000, divisible by 400", "Tue, 29 Feb 2000 12:30:45 GMT", 951827445},
        {"2024", "Thu, 29 Feb 2024 12:30:45 GMT", 1709209845},
        {"2024 in the RFC 850 form", "Thursday, 29-Feb-24 12:30:45 GMT", 1709209845},
        {"2024 in asctime's form", "Thu Feb 29 12:30:45 2024", 1709209845},
        {"the day before", "Wed, 31 Jan 2024 12:30:45 GMT", 1706704245},
        {"the day after", "Fri, 01 Mar 2024 12:30:45 GMT", 1709296245},
        {"2023 has none", "Wed, 29 Feb 2023 12:30:45 GMT", std::nullopt},
        {"2023 has none in asctime's form", "Wed Feb 29 12:30:45 2023", std::nullopt},
        {"2023 ends February on the 28th", "Tue, 28 Feb 2023 12:30:45 GMT", 1677587445},
        {"2100, divisible by 100, has none", "Mon, 29 Feb 2100 12:30:45 GMT", std::nullopt},
        {"2100 ends February on the 28th", "Sun, 28 Feb 2100 12:30:45 GMT", 4107501045},
        {"2100 goes on with March", "Mon, 01 Mar 2100 12:30:45 GMT", 4107587445},
        {"February has no 30th", "Fri, 30 Feb 2024 12:30:45 GMT", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parseHttpDate(row.text), row.want);
    }
}

}  // namespace
}  // namespace qrlabel::http
