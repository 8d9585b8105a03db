#include "http/redirect.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/recording_response_writer.hpp"

namespace qrlabel::http {
namespace {

TEST(Redirect, SetsHtmlTypeOnlyForGetAndHead) {
    for (const beast::http::verb method :
         {beast::http::verb::get, beast::http::verb::head, beast::http::verb::post}) {
        SCOPED_TRACE(std::string(beast::http::to_string(method)));
        beast::http::request_header<> head;
        head.method(method);
        head.target("/static");
        const Request request{head, {}, "/static", ""};
        RecordingResponseWriter response;
        redirect(response, request, {"/static/"}, beast::http::status::moved_permanently);
        const bool wantHtml = method != beast::http::verb::post;
        EXPECT_EQ(response.headerValue("Content-Type"), wantHtml ? "text/html; charset=utf-8" : "");
    }
}

TEST(Redirect, LinksTheLocationInTheBodyOfAGetOnly) {
    const std::string longName(4095, 'a');  // with the slash, one whole piece; "&b" starts the next
    struct Row {
        const char* name;
        beast::http::verb method;
        std::string contentType;  // set by the handler before the redirect; "" for none
        std::string location;
        beast::http::status status;
        std::string wantType;
        std::string wantBody;
    };
    constexpr beast::http::status kMoved = beast::http::status::moved_permanently;
    const std::string html = "text/html; charset=utf-8";
    const Row rows[] = {
        {"GET links the location", beast::http::verb::get, "", "/a/", kMoved, html,
         "<a href=\"/a/\">Moved Permanently</a>.\n\n"},
        {"the link is named by the status", beast::http::verb::get, "", "/a/",
         beast::http::status::permanent_redirect, html,
         "<a href=\"/a/\">Permanent Redirect</a>.\n\n"},
        {"markup in the location escaped", beast::http::verb::get, "", "/a?b=1&c=\"<'>\"",
         beast::http::status::found, html,
         "<a href=\"/a?b=1&amp;c=&#34;&lt;&#39;&gt;&#34;\">Found</a>.\n\n"},
        {"an escape across the pieces of a long location", beast::http::verb::get, "",
         "/" + longName + "&b", kMoved, html,
         "<a href=\"/" + longName + "&amp;b\">Moved Permanently</a>.\n\n"},
        {"HEAD gets no body", beast::http::verb::head, "", "/a/", kMoved, html, ""},
        {"the handler's own type is kept, with no body", beast::http::verb::get, "text/plain",
         "/a/", kMoved, "text/plain", ""},
        {"the handler's own type is kept for HEAD", beast::http::verb::head, "text/plain", "/a/",
         kMoved, "text/plain", ""},
        {"DELETE gets neither type nor body", beast::http::verb::delete_, "", "/a/", kMoved, "",
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        beast::http::request_header<> head;
        head.method(row.method);
        const Request request{head, {}, "/", ""};
        RecordingResponseWriter response;
        if (!row.contentType.empty()) response.header().set("Content-Type", row.contentType);
        redirect(response, request, {row.location}, row.status);
        EXPECT_EQ(response.status, row.status);
        EXPECT_EQ(response.lateStatusCalls, 0);
        EXPECT_EQ(response.headerValue("Location"), row.location);
        EXPECT_EQ(response.headerValue("Content-Type"), row.wantType);
        EXPECT_EQ(response.body, row.wantBody);
    }
}

// The bound holds for the Location as sent, its query counted, whether the redirect has a
// body or not; the path is escaped as it is measured.
TEST(Redirect, ALocationPastTheBoundGets414WithOrWithoutABody) {
    struct Row {
        const char* name;
        std::string lead;
        std::string path;  // decoded
        std::string query;
        std::string wantLocation;  // "" for a 414
        bool cleansPath = false;
    };
    const std::string longest(kMaxLocationBytes - 4, 'q');  // after "sub/"
    const std::string lead = "sub/";
    const std::string path = "/a b/" + std::string(kMaxLocationBytes / 3, '\xff');
    const Row rows[] = {
        {"lead and query", lead, "", "x=1", "sub/?x=1"},
        {"a path escaped", "", "/a b?", "", "/a%20b%3F"},
        {"a lead of the longest size", lead + longest, "", "", lead + longest},
        {"a query that fills the bound", lead, "", longest.substr(1),
         lead + "?" + longest.substr(1)},
        {"one byte more with the query", lead, "", longest, ""},
        {"a path whose escapes pass the bound", "", path, "", ""},
        {"a path cleaned, then escaped", "", "/a/./b c/../d", "x", "/a/d?x", true},
        {"a path measured once cleaned", "", "/x/../" + std::string(kMaxLocationBytes - 1, 'q'), "",
         "/" + std::string(kMaxLocationBytes - 1, 'q'), true},
    };
    for (const Row& row : rows) {
        for (const RedirectBody body : {RedirectBody::link, RedirectBody::none}) {
            SCOPED_TRACE(std::string(row.name) +
                         (body == RedirectBody::link ? ", link" : ", none"));
            beast::http::request_header<> head;
            head.method(beast::http::verb::get);
            const Request request{head, {}, "/", row.query};
            RecordingResponseWriter response;
            redirect(response, request, {row.lead, row.path, row.cleansPath},
                     beast::http::status::moved_permanently, body);
            if (row.wantLocation.empty()) {
                EXPECT_EQ(response.statusCode(), 414u);
                EXPECT_EQ(response.body, "414 URI Too Long\n");
                EXPECT_EQ(response.sentHeader("X-Content-Type-Options"), "nosniff");
                EXPECT_EQ(response.headerValue("Location"), "");
                continue;
            }
            EXPECT_EQ(response.statusCode(), 301u);
            EXPECT_TRUE(response.headerValue("Location") == row.wantLocation);
            const bool hasLink = body == RedirectBody::link;
            EXPECT_EQ(response.headerValue("Content-Type"),
                      hasLink ? "text/html; charset=utf-8" : "");
            EXPECT_EQ(!response.body.empty(), hasLink);
        }
    }
}

}  // namespace
}  // namespace qrlabel::http
