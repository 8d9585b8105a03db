#include "http/http_date.hpp"

#include <array>
#include <charconv>
#include <ctime>

namespace qrlabel::http {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian); works for any year.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969:
    // era 4, yoe 369, shifted month 10, doy 306, doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: -1
    // belongs to era -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned shifted = m > 2 ? m - 3 : m + 9;
    const unsigned doy = (153 * shifted + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct ClockTime {
    unsigned hours = 0;
    unsigned minutes = 0;
    unsigned seconds = 0;
};

// A cursor over the text being parsed; every step fails softly.
struct Scanner {
    std::string_view rest;
    // Once false it stays false, and later steps consume nothing.
    bool ok = true;

    void literal(std::string_view s) {
        // substr stops at the end of the text, so a text that is too short compares unequal.
        if (ok && rest.substr(0, s.size()) == s) rest.remove_prefix(s.size());
        else ok = false;
    }
    // Exactly `width` digits, or 1 to `width` digits when `exact` is false.
    unsigned number(std::size_t width, bool exact = true) {
        std::size_t n = 0;
        while (n < width && n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
        if (!ok || n == 0 || (exact && n != width)) {
            ok = false;
            return 0;
        }
        unsigned value = 0;
        std::from_chars(rest.data(), rest.data() + n, value);
        rest.remove_prefix(n);
        return value;
    }
    // "HH:MM:SS".
    ClockTime clock() {
        ClockTime t;
        t.hours = number(2);
        literal(":");
        t.minutes = number(2);
        literal(":");
        t.seconds = number(2);
        return t;
    }
    // Gives the index of the first word that `rest` starts with, so "Nov" is 10. With the short
    // day names "Sunday," leaves "day,", and the literal after it fails, which sends parseHttpDate
    // on to the next layout.
    template <std::size_t N>
    unsigned word(const std::array<std::string_view, N>& words) {
        for (unsigned i = 0; ok && i < N; ++i) {
            if (rest.substr(0, words[i].size()) == words[i]) {
                rest.remove_prefix(words[i].size());
                return i;
            }
        }
        ok = false;
        return 0;
    }
};

std::optional<std::int64_t> toSeconds(const Scanner& s, std::int64_t year, unsigned month,
                                      unsigned day, const ClockTime& t) {
    static constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leapYear = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (!s.ok || !s.rest.empty() || month > 11 || day < 1 || day > kMonthDays[month] ||
        (month == 1 && day == 29 && !leapYear) || t.hours > 23 || t.minutes > 59 || t.seconds > 60)
        return std::nullopt;
    return daysFromCivil(year, month + 1, day) * 86400 + t.hours * 3600 + t.minutes * 60 +
           t.seconds;
}

}  // namespace

std::string formatHttpDate(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    struct tm utc {};
    // This fails when the year does not fit in a tm; the result is then empty.
    if (gmtime_r(&t, &utc) == nullptr) return {};
    char buffer[64];
    // For 0 the text is "Thu, 01 Jan 1970 00:00:00 GMT". The names are literals, so data() ends in
    // the NUL that %s needs.
    const int n =
        std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                      kDays[static_cast<std::size_t>(utc.tm_wday) % 7].data(), utc.tm_mday,
                      kMonths[static_cast<std::size_t>(utc.tm_mon) % 12].data(), utc.tm_year + 1900,
                      utc.tm_hour, utc.tm_min, utc.tm_sec);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
    {  // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
        Scanner s{text};
        s.word(kDays);
        s.literal(", ");
        const unsigned day = s.number(2);
        s.literal(" ");
        const unsigned month = s.word(kMonths);
        s.literal(" ");
        const unsigned year = s.number(4);
        s.literal(" ");
        const ClockTime clock = s.clock();
        s.literal(" GMT");
        if (auto t = toSeconds(s, year, month, day, clock)) return t;
    }
    {  // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
        Scanner s{text};
        s.word(kLongDays);
        s.literal(", ");
        const unsigned day = s.number(2);
        s.literal("-");
        const unsigned month = s.word(kMonths);
        s.literal("-");
        const unsigned yy = s.number(2);
        s.literal(" ");
        const ClockTime clock = s.clock();
        s.literal(" GMT");
        // Two-digit years: 69..99 are 1969..1999, the rest 2000..2068.
        const std::int64_t year = yy >= 69 ? 1900 + yy : 2000 + yy;
        if (auto t = toSeconds(s, year, month, day, clock)) return t;
    }
    {  // asctime: Sun Nov  6 08:49:37 1994
        Scanner s{text};
        s.word(kDays);
        s.literal(" ");
        const unsigned month = s.word(kMonths);
        s.literal(" ");
        // A one-digit day is padded with a second space: "Nov  6" has one to drop here, "Nov 16"
        // none. The day may therefore be one digit or two.
        if (!s.rest.empty() && s.rest[0] == ' ') s.rest.remove_prefix(1);
        const unsigned day = s.number(2, false);
        s.literal(" ");
        const ClockTime clock = s.clock();
        s.literal(" ");
        const unsigned year = s.number(4);
        if (auto t = toSeconds(s, year, month, day, clock)) return t;
    }
    return std::nullopt;
}

}  // namespace qrlabel::http
