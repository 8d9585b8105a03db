#include "http/router.hpp"

#include <algorithm>
#include <utility>

#include "http/plain_text_reply.hpp"
#include "http/request_target.hpp"

namespace qrlabel::http {

void Router::handle(std::string pattern, Handler handler) {
    const auto same = std::find_if(routes_.begin(), routes_.end(),
                                   [&](const Route& route) { return route.pattern == pattern; });
    if (same != routes_.end()) {
        same->handler = std::move(handler);
    } else {
        routes_.push_back(Route{std::move(pattern), std::move(handler)});
    }
    fieldsRead_.clear();
    for (const Route& route : routes_)
        for (const beast::http::field field : route.handler.fieldsRead())
            if (std::find(fieldsRead_.begin(), fieldsRead_.end(), field) == fieldsRead_.end())
                fieldsRead_.push_back(field);
}

Handler Router::handler() const {
    return Handler(
        [this](ResponseWriter& response, const Request& request) { serve(response, request); },
        fieldsRead_);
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
    if (request.method() != beast::http::verb::connect) {
        // The path may be nearly as long as the request: it is checked and cleaned where it
        // is, never copied.
        if (!isCleanPath(path)) {
            redirect(response, request, {.lead = {}, .path = path, .cleansPath = true},
                     beast::http::status::moved_permanently);
            return;
        }
    }
    if (!path.empty() && path.back() != '/' && !hasPattern(path)) {
        // Looked for among the patterns as the path and a slash, without making that.
        for (const Route& route : routes_) {
            const std::string_view pattern = route.pattern;
            if (pattern.size() == path.size() + 1 && pattern.starts_with(path) &&
                pattern.back() == '/') {
                redirect(response, request, {.lead = {}, .path = pattern},
                         beast::http::status::moved_permanently);
                return;
            }
        }
    }
    if (const Route* route = findRoute(path)) {
        route->handler(response, request.declaring(route->handler.fieldsRead()));
        return;
    }
    writeErrorReply(response, {.status = beast::http::status::not_found});
}

}  // namespace qrlabel::http
