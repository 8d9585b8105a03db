// Decides what a conditional request for a file gets (If-Match, If-None-Match, dates, If-Range).

#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qrlabel::files {

// The conditional header fields of a request; an absent or empty field is nothing. A field
// sent on several lines is passed as its lines joined by ", ".
struct ConditionalHeaders {
    std::optional<std::string_view> ifMatch = std::nullopt;
    std::optional<std::string_view> ifNoneMatch = std::nullopt;
    std::optional<std::string_view> ifModifiedSince = std::nullopt;
    std::optional<std::string_view> ifUnmodifiedSince = std::nullopt;
    std::optional<std::string_view> ifRange = std::nullopt;
};

enum class Precondition {
    proceed,      // serve the request as if it had no precondition
    notModified,  // 304
    failed,       // 412
};

// Evaluates the preconditions of a request for a representation that exists, has no entity
// tag and was last modified at `lastModified` (seconds since the epoch; nothing when the
// time is unknown), in the order of RFC 9110, section 13.2.2:
// 1. If-Match: "*" holds; any list of entity tags fails (412).
// 2. Else If-Unmodified-Since, a valid date: fails (412) when lastModified is later.
// 3. If-None-Match: "*" matches, giving 304 to GET and HEAD and 412 to every other method;
//    a list of entity tags never matches. Either way If-Modified-Since is then not looked at.
// 4. Else, for GET and HEAD, If-Modified-Since, a valid date: 304 unless lastModified is
//    later.
// Dates that do not parse are ignored, and so are date fields when lastModified is unknown.
// Times compare at one-second resolution, the resolution of HTTP dates.
Precondition evaluatePreconditions(const ConditionalHeaders& headers, bool isGetOrHead,
                                   std::optional<std::int64_t> lastModified);

// Whether a Range header should be honoured given the request's If-Range field: yes when
// there is none; yes when it is an HTTP date equal to lastModified; no otherwise (an entity
// tag, which this representation cannot match, a date that differs or does not parse, or an
// unknown lastModified).
bool isRangeHonoured(std::optional<std::string_view> ifRange,
                     std::optional<std::int64_t> lastModified);

}  // namespace qrlabel::files
