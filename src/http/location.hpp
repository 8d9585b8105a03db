// A redirect's Location as the parts it is made of, made a piece at a time as it is sent.

#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "http/limits.hpp"

namespace qrlabel::http {

// A Location that may be as long as the request that led to it, kept as its parts so that it
// costs no copy of the request: `lead` as it is (a relative reference such as "./" or
// "../a%20b", already in the form a Location takes), then the decoded `path` escaped with
// escapePath (request_target.hpp), cleaned first (forEachCleanPathPiece) when `cleansPath`, then
// '?' and `query` when the query is not empty. `path` and `query` are views, of the request as a
// rule: they must stay valid until the response is finished.
struct LocationParts {
    std::string lead = {};
    std::string_view path = {};
    bool cleansPath = false;
    std::string_view query = {};
};

// The size of the location, without making it.
std::size_t locationSize(const LocationParts& location);

// Whether the location has no bytes at all, told without walking the path: a cleaned path is
// at least "/", and escaping leaves no byte out.
bool isEmptyLocation(const LocationParts& location);

// Hands the location's bytes to `take` in order: `lead` and the query as they are, the path
// escaped in pieces of at most kLocationPieceBytes. Stops when `take` returns false, and
// returns false then.
bool forEachLocationPiece(const LocationParts& location,
                          const std::function<bool(std::string_view)>& take);

}  // namespace qrlabel::http
