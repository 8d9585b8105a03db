#include "http/plain_text_reply.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "support/recording_response_writer.hpp"

namespace qrlabel::http {
namespace {

TEST(ErrorReply, ReplacesTheTypeAndKeepsEveryHeaderOfNoRepresentation) {
    struct Row {
        const char* name;
        ReplyStatus status;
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
        writeErrorReply(response, {.status = row.status, .text = row.text});
        EXPECT_EQ(response.status, row.status.status());
        EXPECT_EQ(response.lateStatusCalls, 0);
        EXPECT_EQ(response.body, row.wantBody);
        EXPECT_EQ(response.sentHeader("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(response.sentHeader("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(response.sentHeader("X-Kept"), "1");
        EXPECT_EQ(std::distance(response.sentFields.begin(), response.sentFields.end()), 3);
    }
}

// A file's headers that were set before the failure describe the file, not the text.
TEST(ErrorReply, ClearsWhatARepresentationSetAndAddsTheOneExtraHeader) {
    struct Row {
        const char* name;
        ErrorReply reply;
        std::string wantBody;
        std::string wantContentRange;
    };
    const Row rows[] = {
        {"a 416 with its Content-Range",
         {.status = beast::http::status::range_not_satisfiable,
          .extra = {{beast::http::field::content_range, "bytes */10"}}},
         "416 Range Not Satisfiable\n",
         "bytes */10"},
        {"a 500 after the file's type could not be read",
         {.status = beast::http::status::internal_server_error},
         "500 Internal Server Error\n",
         ""},
        {"a 412 of headers alone",
         {.status = beast::http::status::precondition_failed, .headersOnly = true},
         "",
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingResponseWriter response;
        response.header().set("Last-Modified", "Tue, 14 Nov 2023 22:13:20 GMT");
        response.header().set("Accept-Ranges", "bytes");
        response.header().set("Content-Length", "10");
        response.header().set("Content-Range", "bytes 0-9/10");
        response.header().set("ETag", "\"x\"");
        response.header().set("Content-Encoding", "gzip");
        writeErrorReply(response, row.reply);
        EXPECT_EQ(response.status, row.reply.status.status());
        EXPECT_EQ(response.body, row.wantBody);
        EXPECT_EQ(response.sentHeader("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(response.sentHeader("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(response.sentHeader("Content-Range"), row.wantContentRange);
        for (const char* gone :
             {"Last-Modified", "Accept-Ranges", "Content-Length", "ETag", "Content-Encoding"})
            EXPECT_EQ(response.sentHeader(gone), "") << gone;
    }
}

TEST(ErrorReply, AfterTheBodyBeganAppendsTheTextAndKeepsTheStatus) {
    RecordingResponseWriter response;
    response.header().set("Content-Type", "text/html");
    response.write("<p>half a page");
    writeErrorReply(response,
                    {.status = beast::http::status::internal_server_error, .text = "failed"});
    EXPECT_EQ(response.statusCode(), 200u);
    EXPECT_EQ(response.lateStatusCalls, 1);
    EXPECT_EQ(response.sentHeader("Content-Type"), "text/html");
    EXPECT_EQ(response.body, "<p>half a pagefailed\n");
}

// Whoever decides on a failure (the router, the file server, the server before any handler),
// a status gets one text, and every such reply is marked nosniff. A status outside the table
// does not compile (ReplyStatus).
TEST(ErrorReply, AStatusGetsItsTextFromOneTable) {
    struct Row {
        ReplyStatus status;
        std::string wantBody;
    };
    const Row rows[] = {
        {beast::http::status::bad_request, "400 Bad Request\n"},
        {beast::http::status::forbidden, "403 Forbidden\n"},
        {beast::http::status::not_found, "404 page not found\n"},
        {beast::http::status::precondition_failed, "412 Precondition Failed\n"},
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
        writeErrorReply(response, {.status = row.status});
        EXPECT_EQ(response.status, row.status.status());
        EXPECT_EQ(response.body, row.wantBody);
        EXPECT_EQ(response.sentHeader("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(response.sentHeader("X-Content-Type-Options"), "nosniff");
    }
}

}  // namespace
}  // namespace qrlabel::http
