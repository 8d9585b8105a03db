// The copying forms of what the service does in place or a piece at a time, for the tests,
// benchmarks and fuzzers that compare results whole.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/location.hpp"
#include "http/request_target.hpp"

namespace qrlabel::http {

// The canonical form of a request path (forEachCleanPathPiece), made whole.
inline std::string cleanPath(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 1);
    forEachCleanPathPiece(path, [&](std::string_view piece) {
        out.append(piece);
        return true;
    });
    return out;
}

// A request target split into its decoded path and its raw query.
struct TargetParts {
    std::string path;           // percent-decoded, starts with '/'
    std::string_view rawQuery;  // the bytes after the first '?' in the target given, as sent
                                // (not a copy); empty when none
};

// parseRequestTargetInPlace on a copy of `target`: the target is left as it is, and the query
// is a view of it.
inline std::optional<TargetParts> parseRequestTarget(std::string_view target) {
    std::string copy(target);
    const std::optional<TargetView> view = parseRequestTargetInPlace(copy);
    if (!view) return std::nullopt;
    const std::size_t queryStart = target.size() - view->rawQuery.size();
    return TargetParts{std::string(view->path),
                       view->rawQuery.empty() ? std::string_view{} : target.substr(queryStart)};
}

// The whole location (forEachLocationPiece).
inline std::string makeLocation(const LocationParts& location) {
    std::string out;
    out.reserve(locationSize(location));
    forEachLocationPiece(location, [&](std::string_view piece) {
        out.append(piece);
        return true;
    });
    return out;
}

}  // namespace qrlabel::http
