#include "http/request_target.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "text/percent_encoding.hpp"

namespace qrlabel::http {

bool isCleanPath(std::string_view path) {
    if (!path.starts_with('/')) return false;
    path.remove_prefix(1);
    // Every segment is a name; only the last may be empty (a trailing slash, or "/" itself).
    for (;;) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) return true;
        if (segment.empty()) return false;
        path.remove_prefix(slash + 1);
    }
}

bool forEachCleanPathPiece(std::string_view path,
                           const std::function<bool(std::string_view)>& take) {
    // Which segments a ".." removes is known only from the segments after it, so a pass from
    // the end marks the segments that stay (at the byte each starts at), then a pass from the
    // start hands them over.
    std::vector<bool> kept(path.size());
    bool anyKept = false;
    std::size_t removals = 0;
    for (std::size_t end = path.size();;) {
        const std::size_t slash = end == 0 ? std::string_view::npos : path.rfind('/', end - 1);
        const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
        const std::string_view segment = path.substr(begin, end - begin);
        if (segment == "..") {
            ++removals;
        } else if (!segment.empty() && segment != ".") {
            if (removals > 0) {
                --removals;
            } else {
                kept[begin] = true;
                anyKept = true;
            }
        }
        if (slash == std::string_view::npos) break;
        end = slash;
    }
    if (!take("/")) return false;
    if (!anyKept) return true;
    const bool wantsSlash = path.back() == '/';
    bool first = true;
    for (std::size_t pos = 0; pos < path.size();) {
        const std::size_t end = std::min(path.find('/', pos), path.size());
        if (kept[pos]) {
            if (!first && !take("/")) return false;
            if (!take(path.substr(pos, end - pos))) return false;
            first = false;
        }
        pos = end + 1;
    }
    return !wantsSlash || take("/");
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

std::optional<TargetView> parseRequestTargetInPlace(std::span<char> bytes) {
    const std::string_view target(bytes.data(), bytes.size());
    const std::size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

    if (path.empty() || path.front() != '/') {
        // Absolute form: scheme "://" authority, then the path (possibly empty).
        const std::size_t colon = path.find("://");
        if (colon == std::string_view::npos || colon == 0 ||
            std::isalpha(static_cast<unsigned char>(path.front())) == 0)
            return std::nullopt;
        for (std::size_t i = 1; i < colon; ++i)
            if (!isSchemeChar(path[i])) return std::nullopt;
        const std::string_view rest = path.substr(colon + 3);
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return TargetView{"/", query};
        path = rest.substr(slash);
    }
    const std::span<char> pathBytes =
        bytes.subspan(static_cast<std::size_t>(path.data() - target.data()), path.size());
    const std::optional<std::size_t> decoded = text::decodePercentInPlace(pathBytes);
    if (!decoded) return std::nullopt;
    return TargetView{{pathBytes.data(), *decoded}, query};
}

}  // namespace qrlabel::http
