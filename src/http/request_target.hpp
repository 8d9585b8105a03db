// Splits request targets and cleans and escapes their paths.

#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qrlabel::http {

// The canonical form of a request path, as a Unix path clean would give it but rooted and
// keeping a trailing slash: "" and "//" give "/", "/a//b/./c/.." gives "/a/b/", "/static/../x"
// gives "/x", "/.." gives "/". The result starts with '/', never holds "//", and has no "."
// or ".." segment. Every byte other than '/' and the dots of dot segments is kept as it is.
std::string cleanPath(std::string_view path);

// Whether cleanPath(path) == path, without making it.
bool isCleanPath(std::string_view path);

// Hands cleanPath(path) to `take` in order, as views of `path` and of "/", without making it:
// a path nearly as long as the request costs a bit per byte of it while this runs. Stops
// when `take` returns false, and returns false then.
bool forEachCleanPathPiece(std::string_view path,
                           const std::function<bool(std::string_view)>& take);

// Escapes a decoded path for a Location header or a link: every byte but the unreserved
// ones (letters, digits, "-._~") and "/:@!$&'()*+,;=" becomes %XX with upper-case hex, so
// '%', '?', '#', '\\', controls, spaces and non-ASCII bytes never pass through as they are.
std::string escapePath(std::string_view path);

// The size of escapePath(path), without making it.
std::size_t escapedPathSize(std::string_view path);

// A request target split into its decoded path and its raw query.
struct TargetParts {
    std::string path;           // percent-decoded, starts with '/'
    std::string_view rawQuery;  // the bytes after the first '?' in the target given, as sent
                                // (not a copy); empty when none
};

// A request target split into views of itself: its path decoded in place, and its raw query.
struct TargetView {
    std::string_view path;      // percent-decoded, starts with '/'
    std::string_view rawQuery;  // the bytes after the first '?', as sent; empty when none
};

// parseRequestTarget without a copy: the path is decoded within `target`, which a decoded
// path never outgrows, and both views are of `target` (or, for an absolute form without a
// path, of a constant "/"). `target`'s path bytes are rewritten even when nothing comes back.
std::optional<TargetView> parseRequestTargetInPlace(std::span<char> target);

// Splits an origin-form target ("/a%20b?x=1") or an absolute-form one
// ("http://host/a?x=1", whose empty path counts as "/"). Nothing for any other form ("*",
// "host:443", "a/b", "") or a malformed escape in the path. The query is a view of `target`,
// valid while it is.
std::optional<TargetParts> parseRequestTarget(std::string_view target);

}  // namespace qrlabel::http
