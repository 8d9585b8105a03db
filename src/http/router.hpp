// Hands each request to the handler of its path, after redirecting paths that are not clean.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/redirect.hpp"
#include "http/request.hpp"

namespace qrlabel::http {

// A table of path patterns, fixed before serving and only read afterwards (no lock needed).
// A pattern ending in '/' ("/static/") takes every path that begins with it; any other
// pattern takes its path alone. The longest matching pattern wins, so "/" takes whatever
// nothing else takes. Neither method nor host plays a part.
class Router {
public:
    // Adds or replaces `pattern`, which must start with '/'.
    void handle(std::string pattern, Handler handler);

    // In this order:
    // 1. every request but CONNECT whose path is not clean (see isCleanPath) is answered
    //    with 301 to the cleaned path, the query kept;
    // 2. a path that no pattern takes as it is but whose form with a trailing slash is a
    //    pattern ("/static" for "/static/") is answered with 301 to that form, the query kept;
    //    (in 1 and 2, a location over kMaxLocationBytes gets 414 and kUriTooLongText);
    // 3. the longest matching pattern's handler serves the request;
    // 4. with no pattern matching, 404 "404 page not found".
    void serve(ResponseWriter& response, const Request& request) const;

    // Every field that some handler of the table reads, each once.
    std::span<const beast::http::field> fieldsRead() const { return fieldsRead_; }

    // A handler that serves through this router (which must outlive it) and reads
    // fieldsRead(): what the server is given.
    Handler handler() const;

private:
    struct Route {
        std::string pattern;
        Handler handler;
    };
    const Route* findRoute(std::string_view path) const;
    bool hasPattern(std::string_view pattern) const;

    std::vector<Route> routes_;
    std::vector<beast::http::field> fieldsRead_;
};

}  // namespace qrlabel::http
