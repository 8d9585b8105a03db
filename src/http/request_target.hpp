// Splits request targets and cleans and escapes their paths.

#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qrlabel::http {

// A request path's canonical form, as a Unix path clean would give it but rooted and keeping
// a trailing slash: "" and "//" give "/", "/a//b/./c/.." gives "/a/b/", "/static/../x" gives
// "/x", "/.." gives "/". It starts with '/', never holds "//", and has no "." or ".." segment;
// every byte other than '/' and the dots of dot segments is kept as it is.

// Whether `path` is in its canonical form.
bool isCleanPath(std::string_view path);

// Hands the canonical form of `path` to `take` in order, as views of `path` and of "/",
// without making it: a path nearly as long as the request costs a bit per byte of it while
// this runs. Stops when `take` returns false, and returns false then.
bool forEachCleanPathPiece(std::string_view path,
                           const std::function<bool(std::string_view)>& take);

// Escapes a decoded path for a Location header or a link: every byte but the unreserved
// ones (letters, digits, "-._~") and "/:@!$&'()*+,;=" becomes %XX with upper-case hex, so
// '%', '?', '#', '\\', controls, spaces and non-ASCII bytes never pass through as they are.
std::string escapePath(std::string_view path);

// The size of escapePath(path), without making it.
std::size_t escapedPathSize(std::string_view path);

// A request target split into views of itself: its path decoded in place, and its raw query.
struct TargetView {
    std::string_view path;      // percent-decoded, starts with '/'
    std::string_view rawQuery;  // the bytes after the first '?', as sent; empty when none
};

// Splits an origin-form target ("/a%20b?x=1") or an absolute-form one ("http://host/a?x=1",
// whose empty path counts as "/"). Nothing for any other form ("*", "host:443", "a/b", "") or
// a malformed escape in the path. The path is decoded within `target`, which a decoded path
// never outgrows, and both views are of `target` (or, for an absolute form without a path, of
// a constant "/"). `target`'s path bytes are rewritten even when nothing comes back.
std::optional<TargetView> parseRequestTargetInPlace(std::span<char> target);

}  // namespace qrlabel::http
