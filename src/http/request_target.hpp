// Splits request targets and cleans and escapes their paths.

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qrlabel::http {

// The canonical form of a request path, as a Unix path clean would give it but rooted and
// keeping a trailing slash: "" and "//" give "/", "/a//b/./c/.." gives "/a/b/", "/static/../x"
// gives "/x", "/.." gives "/". The result starts with '/', never holds "//", and has no "."
// or ".." segment. Every byte other than '/' and the dots of dot segments is kept as it is.
std::string cleanPath(std::string_view path);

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

// Splits an origin-form target ("/a%20b?x=1") or an absolute-form one
// ("http://host/a?x=1", whose empty path counts as "/"). Nothing for any other form ("*",
// "host:443", "a/b", "") or a malformed escape in the path. The query is a view of `target`,
// valid while it is.
std::optional<TargetParts> parseRequestTarget(std::string_view target);

}  // namespace qrlabel::http
