/*
 * Chooses the handler for a request by its path and builds the redirects to the preferred form of
 * a path. serve first redirects a path that cleanPath changes, then one that lacks only the final
 * slash of a registered subtree, and only then looks for a route; without one it answers 404. A
 * redirect ends the request, so no handler sees it.
 */
#include "web/router.hpp"

#include <utility>

#include "text/html_escape.hpp"
#include "web/clean_path.hpp"
#include "web/plain_text_reply.hpp"

namespace qrlabel::web {
namespace {

// The location for `path` with the request's query kept. The parser lets no control byte or
// space into a target, so the query is passed on as it was sent.
std::string locationFor(std::string_view path, const Request& request) {
    // The request's path is percent-decoded and has to be encoded again for the header; the query
    // was never decoded.
    std::string location = escapePath(path);
    if (!request.rawQuery.empty()) {
        location.push_back('?');
        location.append(request.rawQuery);
    }
    return location;
}

}  // namespace

void redirect(ResponseWriter& response, const Request& request, std::string_view location,
              http::status status) {
    http::fields& header = response.header();
    // Looked up before a type is set below: if the caller already chose one, neither type nor body
    // is added here. Otherwise GET gets both, HEAD the type alone, and other methods neither.
    const bool hadContentType = header.find(http::field::content_type) != header.end();
    const http::verb method = request.head.method();
    const bool isGetOrHead = method == http::verb::get || method == http::verb::head;
    header.set(http::field::location, location);
    if (!hadContentType && isGetOrHead)
        header.set(http::field::content_type, "text/html; charset=utf-8");
    response.writeHeader(status);
    if (!hadContentType && method == http::verb::get) {
        std::string body = "<a href=\"";
        body.append(text::escapeHtml(location));
        body.append("\">");
        body.append(http::obsolete_reason(status));
        body.append("</a>.\n\n");
        response.write(body);
    }
}

// Registering a pattern again replaces its handler, which keeps patterns unique. Adding one may
// move the routes, so a pointer from findRoute must not be kept across this call.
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

// A pattern ending in a slash matches every path that starts with it, any other only the identical
// path, and the longest match wins whatever the order of registration. With / and /a/ registered,
// /a/c goes to /a/ and /b to /. Null when nothing matches.
const Router::Route* Router::findRoute(std::string_view path) const {
    const Route* best = nullptr;
    for (const Route& route : routes_) {
        const std::string_view pattern = route.pattern;
        const bool isSubtree = !pattern.empty() && pattern.back() == '/';
        const bool matches = isSubtree ? path.substr(0, pattern.size()) == pattern
                                       : path == pattern;
        if (matches && (best == nullptr || pattern.size() > best->pattern.size())) best = &route;
    }
    return best;
}

void Router::serve(ResponseWriter& response, const Request& request) const {
    const std::string_view path = request.path;
    // CONNECT names a host rather than a path; it is never redirected to a cleaned form.
    if (request.head.method() != http::verb::connect) {
        const std::string clean = cleanPath(path);
        if (clean != path) {
            redirect(response, request, locationFor(clean, request),
                     http::status::moved_permanently);
            return;
        }
    }
    // This has to come before findRoute, where a route for / would take /a although /a/ is
    // registered. A pattern for /a itself prevents the redirect.
    if (!path.empty() && path.back() != '/' && !hasPattern(path)) {
        const std::string withSlash = std::string(path) + '/';
        if (hasPattern(withSlash)) {
            redirect(response, request, locationFor(withSlash, request),
                     http::status::moved_permanently);
            return;
        }
    }
    if (const Route* route = findRoute(path)) {
        route->handler(response, request);
        return;
    }
    writePlainTextReply(response, http::status::not_found, kNotFoundText);
}

}  // namespace qrlabel::web
