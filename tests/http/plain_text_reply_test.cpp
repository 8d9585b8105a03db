#include "http/plain_text_reply.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "support/recording_response_writer.hpp"

namespace qrlabel::http {
namespace {

TEST(PlainTextReply, ReplacesTheTypeAndKeepsEveryOtherHeader) {
    struct Row {
        const char* name;
        beast::http::status status;
        std::string text;
        std::string earlierType;  // set before the reply; "" for none
        std::string wantBody;
    };
    const Row rows[] = {
        {"a 404", beast::http::status::not_found, "404 page not found", "", "404 page not found\n"},
        {"a 500 over a page's type", beast::http::status::internal_server_error, "文件内容为空",
         "text/html", "文件内容为空\n"},
        {"empty text is one line feed", beast::http::status::bad_request, "", "text/html", "\n"},
        {"line feeds and markup in the text stay", beast::http::status::forbidden, "a\n<b>", "",
         "a\n<b>\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingResponseWriter response;
        if (!row.earlierType.empty()) response.header().set("Content-Type", row.earlierType);
        response.header().set("X-Content-Type-Options", "sniff");
        response.header().set("X-Kept", "1");
        writePlainTextReply(response, row.status, row.text);
        EXPECT_EQ(response.status, row.status);
        EXPECT_EQ(response.lateStatusCalls, 0);
        EXPECT_EQ(response.body, row.wantBody);
        EXPECT_EQ(response.sentHeader("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(response.sentHeader("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(response.sentHeader("X-Kept"), "1");
        EXPECT_EQ(std::distance(response.sentFields.begin(), response.sentFields.end()), 3);
    }
}

TEST(PlainTextReply, AfterTheBodyBeganAppendsTheTextAndKeepsTheStatus) {
    RecordingResponseWriter response;
    response.header().set("Content-Type", "text/html");
    response.write("<p>half a page");
    writePlainTextReply(response, beast::http::status::internal_server_error, "failed");
    EXPECT_EQ(response.statusCode(), 200u);
    EXPECT_EQ(response.lateStatusCalls, 1);
    EXPECT_EQ(response.sentHeader("Content-Type"), "text/html");
    EXPECT_EQ(response.body, "<p>half a pagefailed\n");
}

// Whoever decides on a failure (the router, the file server, the server before any handler),
// a status gets one text, and every such reply is marked nosniff.
TEST(PlainTextReply, AStatusGetsItsTextFromOneTable) {
    struct Row {
        beast::http::status status;
        std::string wantBody;
    };
    const Row rows[] = {
        {beast::http::status::bad_request, "400 Bad Request\n"},
        {beast::http::status::forbidden, "403 Forbidden\n"},
        {beast::http::status::not_found, "404 page not found\n"},
        {beast::http::status::uri_too_long, "414 URI Too Long\n"},
        {beast::http::status::range_not_satisfiable, "416 Range Not Satisfiable\n"},
        {beast::http::status::request_header_fields_too_large,
         "431 Request Header Fields Too Large\n"},
        {beast::http::status::internal_server_error, "500 Internal Server Error\n"},
        {beast::http::status::http_version_not_supported, "505 HTTP Version Not Supported\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.wantBody);
        RecordingResponseWriter response;
        writeStatusReply(response, row.status);
        EXPECT_EQ(response.status, row.status);
        EXPECT_EQ(response.body, row.wantBody);
        EXPECT_EQ(response.sentHeader("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(response.sentHeader("X-Content-Type-Options"), "nosniff");
    }
}

}  // namespace
}  // namespace qrlabel::http
