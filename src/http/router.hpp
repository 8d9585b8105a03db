#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"

namespace qrlabel::http {

// The longest Location a redirect sends: as long as a request's header block may be
// (kMaxHeaderBytes and kHeaderSlack), so a redirect that only adds to the path or keeps the
// query is answered whatever the target's length. Only escaping makes a location longer than
// its target (a byte becomes "%XX"), up to three times: such a target gets 414 instead, so a
// connection never holds a location of several mebibytes. Browsers escape such bytes
// themselves, so what they send never grows.
inline constexpr std::size_t kMaxLocationBytes = 1024 * 1024 + 4096;

// The body text of a 414.
inline constexpr std::string_view kUriTooLongText = "414 URI Too Long";

// Sends a redirect to `location` (already escaped for a header) with `status`. A GET or
// HEAD without a content type of the handler's choosing gets "text/html; charset=utf-8",
// and a GET the small body "<a href=\"LOCATION\">Moved Permanently</a>.\n\n" (the reason
// phrase of `status`, the location escaped for HTML).
void redirect(ResponseWriter& response, const Request& request, std::string_view location,
              beast::http::status status);

// A table of path patterns, fixed before serving and only read afterwards (no lock needed).
// A pattern ending in '/' ("/static/") takes every path that begins with it; any other
// pattern takes its path alone. The longest matching pattern wins, so "/" takes whatever
// nothing else takes. Neither method nor host plays a part.
class Router {
public:
    // Adds or replaces `pattern`, which must start with '/'.
    void handle(std::string pattern, Handler handler);

    // In this order:
    // 1. every request but CONNECT whose path is not clean (see cleanPath) is answered
    //    with 301 to the cleaned path, the query kept;
    // 2. a path that no pattern takes as it is but whose form with a trailing slash is a
    //    pattern ("/static" for "/static/") is answered with 301 to that form, the query kept;
    //    (in 1 and 2, a location over kMaxLocationBytes gets 414 and kUriTooLongText);
    // 3. the longest matching pattern's handler serves the request;
    // 4. with no pattern matching, 404 "404 page not found".
    void serve(ResponseWriter& response, const Request& request) const;

private:
    struct Route {
        std::string pattern;
        Handler handler;
    };
    const Route* findRoute(std::string_view path) const;
    bool hasPattern(std::string_view pattern) const;

    std::vector<Route> routes_;
};

}  // namespace qrlabel::http
