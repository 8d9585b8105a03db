/*
 * Splits a request target into a decoded path and a raw query, and brings decoded paths into
 * cleaned or escaped form. The query is cut off before decoding, so an encoded "%3F" stays part of
 * the path. Cleaning expects decoded text, and escaping comes last, since a second pass would
 * encode each '%' again.
 */
#include "http/request_target.hpp"

#include <cctype>

#include "text/percent_encoding.hpp"

namespace qrlabel::http {

std::string cleanPath(std::string_view path) {
    std::string out = "/";
    out.reserve(path.size() + 1);
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::size_t end = std::min(path.find('/', pos), path.size());
        const std::string_view segment = path.substr(pos, end - pos);
        pos = end + 1;
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // Drop the last segment of `out`; ".." at the root stays at the root.
            if (out.size() > 1) {
                // `out` ends in '/' here, so that slash goes first: "/a/b/" becomes "/a/b", then
                // the cut after the last remaining slash leaves "/a/".
                out.pop_back();
                out.erase(out.rfind('/') + 1);
            }
            continue;
        }
        out.append(segment);
        out.push_back('/');
    }
    // Each kept segment left a slash behind it, so "/a/b/.." arrives as "/a/" and leaves as "/a".
    // The size test spares the root.
    const bool wantsSlash = !path.empty() && path.back() == '/';
    if (out.size() > 1 && !wantsSlash) out.pop_back();
    return out;
}

namespace {

bool isKeptInPath(unsigned char c) {
    if (text::isUnreserved(c)) return true;
    switch (c) {
        case '/':
        case ':':
        case '@':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

bool isSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string escapePath(std::string_view path) { return text::percentEncode(path, isKeptInPath); }

// Shares its predicate with escapePath, so a length checked here holds for the string built later.
std::size_t escapedPathSize(std::string_view path) {
    return text::percentEncodedSize(path, isKeptInPath);
}

std::optional<TargetParts> parseRequestTarget(std::string_view target) {
    const std::size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

    if (path.empty() || path.front() != '/') {
        // Absolute form: scheme "://" authority, then the path (possibly empty).
        const std::size_t colon = path.find("://");
        // An empty path stops at the first test, before front() could read from it.
        if (colon == std::string_view::npos || colon == 0 ||
            std::isalpha(static_cast<unsigned char>(path.front())) == 0)
            return std::nullopt;
        for (std::size_t i = 1; i < colon; ++i)
            if (!isSchemeChar(path[i])) return std::nullopt;
        const std::string_view rest = path.substr(colon + 3);
        const std::size_t slash = rest.find('/');
        path = slash == std::string_view::npos ? std::string_view{"/"} : rest.substr(slash);
    }
    std::optional<std::string> decoded = text::decodePercent(path);
    if (!decoded) return std::nullopt;
    return TargetParts{std::move(*decoded), query};
}

}  // namespace qrlabel::http
