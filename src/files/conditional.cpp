/*
 * Weighs a request's conditional fields against the modification time alone. Both public functions
 * read dates through dateToCompare, which gives one only when the field and lastModified are both
 * present; that is why they dereference lastModified afterwards without a check of their own.
 */
#include "files/conditional.hpp"

#include "http/field_values.hpp"
#include "http/http_date.hpp"

namespace qrlabel::files {
namespace {

// The caller must have checked that the field is present: it is dereferenced here.
bool isStar(std::optional<std::string_view> field) {
    return http::trimOptionalWhitespace(*field) == "*";
}

// The date in `field` when both it and lastModified are known.
std::optional<std::int64_t> dateToCompare(std::optional<std::string_view> field,
                                          std::optional<std::int64_t> lastModified) {
    if (!field || !lastModified) return std::nullopt;
    return http::parseHttpDate(http::trimOptionalWhitespace(*field));
}

}  // namespace

Precondition evaluatePreconditions(const ConditionalHeaders& headers, bool isGetOrHead,
                                   std::optional<std::int64_t> lastModified) {
    if (headers.ifMatch) {
        if (!isStar(headers.ifMatch)) return Precondition::failed;
    } else if (const auto since = dateToCompare(headers.ifUnmodifiedSince, lastModified)) {
        if (*lastModified > *since) return Precondition::failed;
    }

    // An If-Match or If-Unmodified-Since that holds decides nothing yet; this field can still end
    // the request.
    if (headers.ifNoneMatch) {
        if (!isStar(headers.ifNoneMatch)) return Precondition::proceed;
        return isGetOrHead ? Precondition::notModified : Precondition::failed;
    }
    if (isGetOrHead) {
        if (const auto since = dateToCompare(headers.ifModifiedSince, lastModified)) {
            if (*lastModified <= *since) return Precondition::notModified;
        }
    }
    return Precondition::proceed;
}

bool isRangeHonoured(std::optional<std::string_view> ifRange,
                     std::optional<std::int64_t> lastModified) {
    if (!ifRange) return true;
    const auto date = dateToCompare(ifRange, lastModified);
    // Equality, unlike the order tests above: a date one second after lastModified gives 304
    // there, but no range here.
    return date && *date == *lastModified;
}

}  // namespace qrlabel::files
