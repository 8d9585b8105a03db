#include "http/router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/request_target.hpp"
#include "support/recording_response_writer.hpp"

namespace qrlabel::http {
namespace {

// Answers with its own name, so a test sees which route served.
Handler namedHandler(std::string name) {
    // The name is captured by value, as the handler runs after the argument is gone. Writing with
    // no status set answers 200.
    return [name](ResponseWriter& response, const Request&) { response.write(name); };
}

// What one request led to; location stays empty when no Location header was set.
struct Outcome {
    unsigned status;
    std::string location;
    std::string body;
};

Outcome route(const Router& router, beast::http::verb method, std::string_view target) {
    beast::http::request_header<> head;
    head.method(method);
    head.target(target);
    head.version(11);
    std::optional<TargetParts> parts = parseRequestTarget(target);
    EXPECT_TRUE(parts.has_value()) << target;
    const Request request{
        head, {}, parts ? std::string_view(parts->path) : "", parts ? parts->rawQuery : ""};
    RecordingResponseWriter response;
    router.serve(response, request);
    return {response.statusCode(), response.headerValue("Location"), response.body};
}

// A pattern ending in a slash takes everything below it, so "/" gets whatever "/static/" does not.
Router serviceRoutes() {
    Router router;
    router.handle("/static/", namedHandler("static"));
    router.handle("/", namedHandler("page"));
    return router;
}

// `count` bytes 0xFF, escaped.
std::string escapedFf(std::size_t count) {
    // Each byte takes three characters, so a count of 21900 gives 65700.
    std::string escaped;
    for (std::size_t i = 0; i < count; ++i) escaped += "%FF";
    return escaped;
}

TEST(Router, RoutesRedirectsAndCleansPaths) {
    struct Row {
        const char* name;
        beast::http::verb method;
        std::string target;
        unsigned status;
        std::string location;
        std::string body;
    };
    const std::string moved = "Moved Permanently</a>.\n\n";
    const Row rows[] = {
        {"root to the page", beast::http::verb::get, "/", 200, "", "page"},
        {"any other path to the page", beast::http::verb::get, "/favicon.ico", 200, "", "page"},
        {"POST to the page", beast::http::verb::post, "/", 200, "", "page"},
        {"subtree root to static", beast::http::verb::get, "/static/", 200, "", "static"},
        {"file under static", beast::http::verb::get, "/static/a/b.txt?v=1", 200, "", "static"},
        {"more specific pattern wins over /", beast::http::verb::get, "/static/x", 200, "",
         "static"},
        {"look-alike prefix is not the subtree", beast::http::verb::get, "/staticx", 200, "",
         "page"},
        {"a proper prefix of the subtree's name is not the subtree", beast::http::verb::get, "/s",
         200, "", "page"},
        {"a longer proper prefix neither", beast::http::verb::get, "/stat", 200, "", "page"},
        {"bare subtree name", beast::http::verb::get, "/static", 301, "/static/",
         "<a href=\"/static/\">" + moved},
        {"bare subtree name keeps the query", beast::http::verb::get, "/static?q=1&r", 301,
         "/static/?q=1&r", "<a href=\"/static/?q=1&amp;r\">" + moved},
        {"dot-dot out of static", beast::http::verb::get, "/static/../x", 301, "/x",
         "<a href=\"/x\">" + moved},
        {"encoded dot-dot", beast::http::verb::get, "/static/%2e%2e/%2e%2e/etc/passwd", 301,
         "/etc/passwd", "<a href=\"/etc/passwd\">" + moved},
        {"encoded slashes climb too", beast::http::verb::get, "/static/..%2F..%2Fetc", 301, "/etc",
         "<a href=\"/etc\">" + moved},
        {"dot segment keeps the query", beast::http::verb::get, "/./a?x=%41", 301, "/a?x=%41",
         "<a href=\"/a?x=%41\">" + moved},
        {"doubled slash", beast::http::verb::get, "//static//a", 301, "/static/a",
         "<a href=\"/static/a\">" + moved},
        {"double slash root cannot become a host", beast::http::verb::get, "//evil.example", 301,
         "/evil.example", "<a href=\"/evil.example\">" + moved},
        {"trailing slash kept on cleaning", beast::http::verb::get, "/a/./b/", 301, "/a/b/",
         "<a href=\"/a/b/\">" + moved},
        {"cleaned location escaped", beast::http::verb::get, "/a/../b%20c%3F%5C", 301,
         "/b%20c%3F%5C", "<a href=\"/b%20c%3F%5C\">" + moved},
        {"a query longer than a header field may be", beast::http::verb::get,
         "/static?" + std::string(70000, 'a'), 301, "/static/?" + std::string(70000, 'a'),
         "<a href=\"/static/?" + std::string(70000, 'a') + "\">" + moved},
        {"escapes that make the location longer than a header field may be", beast::http::verb::get,
         "/static//" + escapedFf(21900), 301, "/static/" + escapedFf(21900),
         "<a href=\"/static/" + escapedFf(21900) + "\">" + moved},
        {"a location of the longest size", beast::http::verb::head,
         "/static?" + std::string(kMaxLocationBytes - 9, 'q'), 301,
         "/static/?" + std::string(kMaxLocationBytes - 9, 'q'), ""},
        {"a location one byte longer", beast::http::verb::head,
         "/static?" + std::string(kMaxLocationBytes - 8, 'q'), 414, "", "414 URI Too Long\n"},
        {"escapes that make the location too long", beast::http::verb::get,
         "/a/../" + escapedFf(kMaxLocationBytes / 3 + 1), 414, "", "414 URI Too Long\n"},
        {"HEAD redirect has no body", beast::http::verb::head, "/static", 301, "/static/", ""},
        {"POST redirect has no body", beast::http::verb::post, "/a/..", 301, "/", ""},
        {"CONNECT is not cleaned", beast::http::verb::connect, "/a/../b", 200, "", "page"},
        {"CONNECT still gets the subtree slash", beast::http::verb::connect, "/static", 301,
         "/static/", ""},
    };
    const Router router = serviceRoutes();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome got = route(router, row.method, row.target);
        EXPECT_EQ(got.status, row.status);
        EXPECT_EQ(got.location, row.location);
        EXPECT_EQ(got.body, row.body);
    }
}

TEST(Router, WithoutAMatchingPatternAnswers404) {
    Router router;
    // With no trailing slash this pattern matches that one path, and with no "/" route nothing
    // catches the others.
    router.handle("/only", namedHandler("only"));
    EXPECT_EQ(route(router, beast::http::verb::get, "/only").body, "only");
    const Outcome missing = route(router, beast::http::verb::get, "/other");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.body, "404 page not found\n");
    // An exact pattern takes no subtree.
    EXPECT_EQ(route(router, beast::http::verb::get, "/only/x").status, 404u);
}

// The server keeps the fields that some handler of the table reads, each once; a replaced
// route's fields go with it.
TEST(Router, GathersTheFieldsItsHandlersRead) {
    using beast::http::field;
    const auto serveNothing = [](ResponseWriter&, const Request&) {};
    static constexpr field kFiles[] = {field::range, field::if_range};
    static constexpr field kOther[] = {field::if_range, field::cookie};
    static constexpr field kReplaced[] = {field::user_agent};
    Router router;
    router.handle("/files/", Handler(serveNothing, kFiles));
    router.handle("/other", Handler(serveNothing, kOther));
    router.handle("/page", Handler(serveNothing, kReplaced));
    router.handle("/page", serveNothing);
    const std::vector<field> want = {field::range, field::if_range, field::cookie};
    const auto got = router.fieldsRead();
    EXPECT_EQ(std::vector<field>(got.begin(), got.end()), want);
    const Handler handler = router.handler();
    const auto handed = handler.fieldsRead();
    EXPECT_EQ(std::vector<field>(handed.begin(), handed.end()), want);
}

}  // namespace
}  // namespace qrlabel::http
