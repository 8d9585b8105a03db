#include "http/router.hpp"

#include <optional>
#include <utility>

#include "http/plain_text_reply.hpp"
#include "http/request_target.hpp"

namespace qrlabel::http {
namespace {

// The location for `path` with the request's query kept. The parser lets no control byte or
// space into a target, so the query is passed on as it was sent. Nothing when it would be
// longer than kMaxLocationBytes; it is measured before it is made.
std::optional<std::string> locationFor(std::string_view path, const Request& request) {
    const std::size_t querySize = request.rawQuery.empty() ? 0 : 1 + request.rawQuery.size();
    if (escapedPathSize(path) + querySize > kMaxLocationBytes) return std::nullopt;
    std::string location = escapePath(path);
    if (!request.rawQuery.empty()) {
        location.reserve(location.size() + querySize);
        location.push_back('?');
        location.append(request.rawQuery);
    }
    return location;
}

void redirectTo(ResponseWriter& response, const Request& request,
                const std::optional<std::string>& location, beast::http::status status) {
    if (!location) {
        writePlainTextReply(response, beast::http::status::uri_too_long, kUriTooLongText);
        return;
    }
    redirect(response, request, *location, status);
}

}  // namespace

void Router::handle(std::string pattern, Handler handler) {
    for (Route& route : routes_) {
        if (route.pattern == pattern) {
            route.handler = std::move(handler);
            return;
        }
    }
    routes_.push_back(Route{std::move(pattern), std::move(handler)});
}

bool Router::hasPattern(std::string_view pattern) const {
    for (const Route& route : routes_)
        if (route.pattern == pattern) return true;
    return false;
}

const Router::Route* Router::findRoute(std::string_view path) const {
    const Route* best = nullptr;
    for (const Route& route : routes_) {
        const std::string_view pattern = route.pattern;
        const bool isSubtree = !pattern.empty() && pattern.back() == '/';
        const bool matches =
            isSubtree ? path.substr(0, pattern.size()) == pattern : path == pattern;
        if (matches && (best == nullptr || pattern.size() > best->pattern.size())) best = &route;
    }
    return best;
}

void Router::serve(ResponseWriter& response, const Request& request) const {
    const std::string_view path = request.path;
    // CONNECT names a host rather than a path; it is never redirected to a cleaned form.
    if (request.head.method() != beast::http::verb::connect) {
        const std::string clean = cleanPath(path);
        if (clean != path) {
            redirectTo(response, request, locationFor(clean, request),
                       beast::http::status::moved_permanently);
            return;
        }
    }
    if (!path.empty() && path.back() != '/' && !hasPattern(path)) {
        const std::string withSlash = std::string(path) + '/';
        if (hasPattern(withSlash)) {
            redirectTo(response, request, locationFor(withSlash, request),
                       beast::http::status::moved_permanently);
            return;
        }
    }
    if (const Route* route = findRoute(path)) {
        route->handler(response, request);
        return;
    }
    writePlainTextReply(response, beast::http::status::not_found, kNotFoundText);
}

}  // namespace qrlabel::http
