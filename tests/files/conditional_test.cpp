#include "files/conditional.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace qrlabel::files {
namespace {

// Seconds since the Unix epoch. The three strings below must move with this number: kBefore and
// kAfter are exactly one second off, and HTTP dates carry no finer unit.
constexpr std::int64_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
constexpr const char* kAtModified = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* kAfter = "Sun, 06 Nov 1994 08:49:38 GMT";

// If-Match is judged first and, when present, makes If-Unmodified-Since irrelevant: "*" with
// kBefore proceeds although the date alone would fail. If-None-Match likewise silences
// If-Modified-Since, so the tag "x" with kAfter proceeds instead of giving notModified.
TEST(Conditional, EvaluatesPreconditions) {
    struct Row {
        const char* name;
        // Rows name just the headers they set, and the others keep their defaults. Designated
        // initializers must follow the order in which the fields are declared, so a new row has to
        // keep that order to compile.
        ConditionalHeaders headers;
        // Decides between two answers for If-None-Match "*": notModified when true, failed when
        // false. It also switches If-Modified-Since off when false.
        bool isGetOrHead;
        // An empty value means the time is unknown. Date headers are then ignored, while "*" still
        // matches because it needs no time.
        std::optional<std::int64_t> lastModified;
        Precondition want;
    };
    const Row rows[] = {
        {"none", {}, true, kModified, Precondition::proceed},
        {"if-match star", {.ifMatch = "*"}, true, kModified, Precondition::proceed},
        {"if-match star with spaces", {.ifMatch = " * "}, false, kModified, Precondition::proceed},
        {"if-match tag fails", {.ifMatch = "\"abc\""}, true, kModified, Precondition::failed},
        {"if-match weak tag fails",
         {.ifMatch = "W/\"abc\""},
         true,
         kModified,
         Precondition::failed},
        {"if-match list with star is not star",
         {.ifMatch = "\"a\", *"},
         true,
         kModified,
         Precondition::failed},
        {"if-match overrides if-unmodified-since",
         {.ifMatch = "*", .ifUnmodifiedSince = kBefore},
         true,
         kModified,
         Precondition::proceed},
        {"unmodified since earlier fails",
         {.ifUnmodifiedSince = kBefore},
         true,
         kModified,
         Precondition::failed},
        {"unmodified since same second",
         {.ifUnmodifiedSince = kAtModified},
         true,
         kModified,
         Precondition::proceed},
        {"unmodified since later",
         {.ifUnmodifiedSince = kAfter},
         false,
         kModified,
         Precondition::proceed},
        {"unmodified since bad date ignored",
         {.ifUnmodifiedSince = "yesterday"},
         true,
         kModified,
         Precondition::proceed},
        {"if-none-match star GET",
         {.ifNoneMatch = "*"},
         true,
         kModified,
         Precondition::notModified},
        {"if-none-match star POST", {.ifNoneMatch = "*"}, false, kModified, Precondition::failed},
        {"if-none-match tag never matches",
         {.ifNoneMatch = "\"x\""},
         true,
         kModified,
         Precondition::proceed},
        {"if-none-match beats if-modified-since",
         {.ifNoneMatch = "\"x\"", .ifModifiedSince = kAfter},
         true,
         kModified,
         Precondition::proceed},
        {"if-unmodified-since failure comes first",
         {.ifNoneMatch = "*", .ifUnmodifiedSince = kBefore},
         true,
         kModified,
         Precondition::failed},
        {"modified since same second",
         {.ifModifiedSince = kAtModified},
         true,
         kModified,
         Precondition::notModified},
        {"modified since later",
         {.ifModifiedSince = kAfter},
         true,
         kModified,
         Precondition::notModified},
        {"modified since earlier",
         {.ifModifiedSince = kBefore},
         true,
         kModified,
         Precondition::proceed},
        {"modified since, RFC 850 date",
         {.ifModifiedSince = "Sunday, 06-Nov-94 08:49:37 GMT"},
         true,
         kModified,
         Precondition::notModified},
        {"modified since ignored for POST",
         {.ifModifiedSince = kAfter},
         false,
         kModified,
         Precondition::proceed},
        {"modified since bad date ignored",
         {.ifModifiedSince = "Sun, 06 Nov 1994"},
         true,
         kModified,
         Precondition::proceed},
        {"dates ignored when time unknown",
         {.ifModifiedSince = kAfter, .ifUnmodifiedSince = kBefore},
         true,
         std::nullopt,
         Precondition::proceed},
        {"star still works when time unknown",
         {.ifNoneMatch = "*"},
         true,
         std::nullopt,
         Precondition::notModified},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(evaluatePreconditions(row.headers, row.isGetOrHead, row.lastModified), row.want);
    }
}

// If-Range needs the very same second. A later date is refused as well, unlike If-Modified-Since,
// where a later date counts as a match. Without the header the range is honoured, and text that is
// no date, an entity tag included, refuses it.
TEST(Conditional, HonoursRangeOnlyForTheSameDate) {
    struct Row {
        const char* name;
        std::optional<std::string_view> ifRange;
        std::optional<std::int64_t> lastModified;
        bool want;
    };
    const Row rows[] = {
        {"no if-range", std::nullopt, kModified, true},
        {"same date", kAtModified, kModified, true},
        {"earlier date", kBefore, kModified, false},
        {"later date", kAfter, kModified, false},
        {"entity tag", "\"abc\"", kModified, false},
        {"garbage", "soon", kModified, false},
        {"time unknown", kAtModified, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isRangeHonoured(row.ifRange, row.lastModified), row.want);
    }
}

// An HTTP date as a client writes it, by the C library's calendar.
std::string clientDate(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    struct tm utc {};
    gmtime_r(&t, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// A file changed one second after the date a client holds is sent again, in every month of a
// common and of a leap year, on the leap day and on the last day of February; so are the other
// date preconditions.
TEST(Conditional, DatesOfEveryMonthCompareToTheSecond) {
    struct Day {
        int year;
        int month;  // 1 to 12
        int day;
    };
    std::vector<Day> days;
    for (const int year : {2023, 2024})
        for (int month = 1; month <= 12; ++month) days.push_back({year, month, 15});
    days.push_back({2024, 2, 29});
    days.push_back({2023, 2, 28});
    days.push_back({2024, 12, 31});
    for (const Day& d : days) {
        struct tm civil {};
        civil.tm_year = d.year - 1900;
        civil.tm_mon = d.month - 1;
        civil.tm_mday = d.day;
        civil.tm_hour = 23;
        civil.tm_min = 59;
        civil.tm_sec = 59;
        const std::int64_t modified = ::timegm(&civil);
        const std::string at = clientDate(modified);
        const std::string before = clientDate(modified - 1);
        SCOPED_TRACE(at);
        EXPECT_EQ(evaluatePreconditions({.ifModifiedSince = before}, true, modified),
                  Precondition::proceed);
        EXPECT_EQ(evaluatePreconditions({.ifModifiedSince = at}, true, modified),
                  Precondition::notModified);
        EXPECT_EQ(evaluatePreconditions({.ifUnmodifiedSince = before}, true, modified),
                  Precondition::failed);
        EXPECT_EQ(evaluatePreconditions({.ifUnmodifiedSince = at}, true, modified),
                  Precondition::proceed);
        EXPECT_TRUE(isRangeHonoured(at, modified));
        EXPECT_FALSE(isRangeHonoured(before, modified));
    }
}

}  // namespace
}  // namespace qrlabel::files
