// Formats and parses HTTP dates.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qrlabel::http {

// `seconds` since the epoch as an HTTP date in IMF-fixdate form, always GMT:
// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHttpDate(std::int64_t seconds);

// Parses an HTTP date in any of the three forms HTTP/1.1 recipients accept: IMF-fixdate,
// the obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime's form
// ("Sun Nov  6 08:49:37 1994"). Seconds since the epoch, or nothing when `text` is none
// of these or names a day that does not exist (29 February of a common year).
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace qrlabel::http
