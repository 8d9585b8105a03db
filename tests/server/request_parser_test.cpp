#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/field_values.hpp"
#include "server/request_head_framer.hpp"
#include "server/request_head_rules.hpp"
#include "server/request_parser.hpp"

namespace qrlabel::server {
namespace {

using Outcome = RequestHeadFramer::Outcome;

// Feeds `input` to a framer with `limit` in pieces of `step` bytes, as reads would bring it;
// the first outcome other than needMore, or needMore when the input ran out first.
struct Framed {
    Outcome outcome;
    std::size_t start;
    std::size_t end;
};
Framed frame(const std::string& input, std::size_t limit, std::size_t step) {
    RequestHeadFramer framer(limit);
    for (std::size_t size = std::min(step, input.size());;
         size = std::min(size + step, input.size())) {
        const Outcome outcome = framer.scan(std::string_view(input).substr(0, size));
        if (outcome != Outcome::needMore) return {outcome, framer.blockStart(), framer.blockEnd()};
        if (size == input.size()) return {outcome, 0, 0};
    }
}

TEST(RequestHeadFramer, FindsTheBlockWhateverThePiecesAndCountsEveryByte) {
    struct Row {
        const char* name;
        std::string input;
        std::size_t limit;
        Framed want;
    };
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";  // 27 bytes
    const Row rows[] = {
        {"a block", request, 100, {Outcome::complete, 0, 27}},
        {"bytes after the block stay outside", request + "GET /", 100, {Outcome::complete, 0, 27}},
        {"a request line alone", "GET / HTTP/1.0\r\n\r\n", 100, {Outcome::complete, 0, 18}},
        {"empty lines before it are skipped",
         "\r\n\n\r\n" + request,
         100,
         {Outcome::complete, 5, 32}},
        {"bare line feeds end it too (the parser rejects them)",
         "GET / HTTP/1.1\nA: b\n\n",
         100,
         {Outcome::complete, 0, 21}},
        {"a CR that is no line end starts the block",
         "\rGET\r\n\r\n",
         100,
         {Outcome::complete, 0, 8}},
        {"exactly the limit", request, 27, {Outcome::complete, 0, 27}},
        {"one byte over the limit", request, 26, {Outcome::tooLarge, 0, 0}},
        {"empty lines count", "\r\n" + request, 29, {Outcome::complete, 2, 29}},
        {"empty lines count, over", "\r\n" + request, 28, {Outcome::tooLarge, 0, 0}},
        {"a block that never ends",
         "GET / HTTP/1.1\r\n" + std::string(200, 'a'),
         100,
         {Outcome::tooLarge, 0, 0}},
        {"fields that never end",
         [] {
             std::string s = "GET / HTTP/1.1\r\n";
             while (s.size() < 200) s += "A: b\r\n";
             return s;
         }(),
         100,
         {Outcome::tooLarge, 0, 0}},
        {"empty lines that never end", std::string(200, '\n'), 100, {Outcome::tooLarge, 0, 0}},
        {"half a block waits", "GET / HTTP/1.1\r\nHost: x\r\n\r", 100, {Outcome::needMore, 0, 0}},
    };
    for (const Row& row : rows) {
        for (const std::size_t step :
             {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1000}}) {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(step));
            const Framed got = frame(row.input, row.limit, step);
            EXPECT_EQ(got.outcome, row.want.outcome);
            if (row.want.outcome == Outcome::complete) {
                EXPECT_EQ(got.start, row.want.start);
                EXPECT_EQ(got.end, row.want.end);
            }
        }
    }
}

TEST(RequestHeadRules, HostValues) {
    struct Row {
        std::string host;
        bool valid;
    };
    const Row rows[] = {
        {"", true},
        {"example.com", true},
        {"example.com:1243", true},
        {"192.0.2.1:80", true},
        {"[::1]", true},
        {"[2001:db8::1]:8080", true},
        {"[::ffff:192.0.2.1]", true},
        {"[v1.fe80::a+en1]", true},
        {"a%20b", true},
        {"x:", true},
        {"a b", false},
        {"a/b", false},
        {"u@a", false},
        {"a:b", false},
        {"a:80:80", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[]", false},
        {"[zz]", false},
        {"my_host", true},
        {"[192.0.2.1]", false},  // a bracketed literal is IPv6 or IPvFuture only
        {"[12]", false},
        {"a%2", false},
        {"a%zz", false},
        {std::string("a\0b", 3), false},
        {"a\tb", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(isValidHost(row.host), row.valid);
    }
}

TEST(RequestHeadRules, WhetherTheConnectionStays) {
    struct Row {
        const char* name;
        unsigned version;
        std::vector<std::string> lines;  // Connection lines
        bool transferCoding;
        bool keeps;
    };
    const Row rows[] = {
        {"1.1 by default", 11, {}, false, true},
        {"1.1 close", 11, {"close"}, false, false},
        {"1.1 close on a later line", 11, {"foo", "Close"}, false, false},
        {"1.1 close as a later token", 11, {"foo,\t close "}, false, false},
        {"1.1 close wins over keep-alive", 11, {"keep-alive", "close"}, false, false},
        {"1.1 a token that only contains close", 11, {"closed, xclose"}, false, true},
        {"1.1 close between empty items", 11, {" , ,CLOSE,,"}, false, false},
        {"1.1 with a transfer coding", 11, {}, true, true},
        {"1.0 by default", 10, {}, false, false},
        {"1.0 keep-alive", 10, {"Keep-Alive"}, false, true},
        {"1.0 keep-alive on a later line", 10, {"foo", "keep-alive"}, false, true},
        {"1.0 keep-alive, close", 10, {"keep-alive, close"}, false, false},
        {"1.0 keep-alive with a transfer coding", 10, {"keep-alive"}, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionOptions options;
        for (const std::string& line : row.lines) addConnectionTokens(options, line);
        EXPECT_EQ(keepsConnection(row.version, options, row.transferCoding), row.keeps);
    }
}

TEST(HeaderText, ListItemsAreSplitOnceForEveryReader) {
    struct Row {
        const char* value;
        std::string items;  // joined by '|'
        bool hasClose;
    };
    const Row rows[] = {
        {"", "", false},
        {"close", "close", true},
        {" a ,\tCLOSE\t, b", "a|CLOSE|b", true},
        {",,a,, ,", "a", false},
        {"close-ish, unclose", "close-ish|unclose", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        std::string items;
        http::forEachListItem(row.value, [&](std::string_view item) {
            if (!items.empty()) items += '|';
            items += item;
        });
        EXPECT_EQ(items, row.items);
        EXPECT_EQ(http::listHasToken(row.value, "close"), row.hasClose);
    }
}

TEST(RequestParser, HandlersSeeTheFieldsTheServiceReadsJoined) {
    using HeadOutcome = RequestParser::HeadOutcome;
    struct Row {
        const char* name;
        std::string block;
        HeadOutcome outcome;
        std::string fields;  // of head(): "name: value\n" each, in order
    };
    const std::string big(RequestParser::kMaxJoinedFieldBytes, 'r');
    const Row rows[] = {
        {"lines of one name are joined, unknown fields left out",
         "GET / HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1\r\nCookie: c\r\nrange: bytes=5-6\r\n"
         "If-None-Match: \"a\"\r\n\r\n",
         HeadOutcome::ok, "Range: bytes=0-1, bytes=5-6\nIf-None-Match: \"a\"\n"},
        {"Connection reduced to the token that decides",
         "GET / HTTP/1.0\r\nConnection: foo\r\nConnection: keep-alive, bar\r\n\r\n",
         HeadOutcome::ok, "Connection: keep-alive\n"},
        {"close wins", "GET / HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n",
         HeadOutcome::ok, "Connection: close\n"},
        {"a read field of exactly what Beast keeps",
         "GET / HTTP/1.1\r\nHost: x\r\nIf-Match: " + big + "\r\n\r\n", HeadOutcome::ok,
         "If-Match: " + big + "\n"},
        {"a read field one byte longer",
         "GET / HTTP/1.1\r\nHost: x\r\nIf-Match: " + big + "r\r\n\r\n", HeadOutcome::tooLarge, ""},
        {"joined lines too long together",
         "GET / HTTP/1.1\r\nHost: x\r\nRange: " + big.substr(0, 40000) +
             "\r\nRange: " + big.substr(0, 40000) + "\r\n\r\n",
         HeadOutcome::tooLarge, ""},
        {"an unread field of any size", "GET / HTTP/1.1\r\nHost: x\r\nX: " + big + big + "\r\n\r\n",
         HeadOutcome::ok, ""},
        {"bare line feeds", "GET / HTTP/1.1\nHost: x\n\n", HeadOutcome::badRequest, ""},
        {"a field line without a colon", "GET / HTTP/1.1\r\nHost: x\r\nX\r\n\r\n",
         HeadOutcome::badRequest, ""},
        {"a transfer coding that is not chunked last",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
         HeadOutcome::badRequest, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RequestParser parser;
        std::string block = row.block;
        ASSERT_EQ(parser.parseHead(block), row.outcome);
        if (row.outcome != HeadOutcome::ok) continue;
        std::string fields;
        for (const auto& field : parser.head())
            fields += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
        EXPECT_EQ(fields, row.fields);
    }
}

TEST(RequestParser, VersionsAndFoldedLines) {
    using HeadOutcome = RequestParser::HeadOutcome;
    struct Row {
        const char* name;
        std::string block;
        HeadOutcome outcome;
        unsigned version;  // of head() when ok
    };
    const std::string folded(5000, 'f');
    const Row rows[] = {
        {"1.0", "GET / HTTP/1.0\r\n\r\n", HeadOutcome::ok, 10},
        {"1.1", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", HeadOutcome::ok, 11},
        {"1.2 is served as 1.1", "GET / HTTP/1.2\r\nHost: x\r\n\r\n", HeadOutcome::ok, 11},
        {"1.9 is served as 1.1", "GET /a?b HTTP/1.9\r\nHost: x\r\n\r\n", HeadOutcome::ok, 11},
        {"1.2 follows 1.1's Host rule", "GET / HTTP/1.2\r\n\r\n", HeadOutcome::badRequest, 0},
        {"0.9", "GET / HTTP/0.9\r\n\r\n", HeadOutcome::versionNotSupported, 0},
        {"2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", HeadOutcome::versionNotSupported, 0},
        {"3.1", "GET / HTTP/3.1\r\n\r\n", HeadOutcome::versionNotSupported, 0},
        {"9.9 with a target of obs-text", "GET /\xff HTTP/9.9\r\n\r\n",
         HeadOutcome::versionNotSupported, 0},
        {"no minor", "GET / HTTP/1\r\nHost: x\r\n\r\n", HeadOutcome::badRequest, 0},
        {"two major digits", "GET / HTTP/11.1\r\nHost: x\r\n\r\n", HeadOutcome::badRequest, 0},
        {"lower case", "GET / http/1.1\r\nHost: x\r\n\r\n", HeadOutcome::badRequest, 0},
        {"2.0 without a target", "GET HTTP/2.0\r\n\r\n", HeadOutcome::badRequest, 0},
        {"2.0 with a space in the target", "GET /a b HTTP/2.0\r\n\r\n",
         HeadOutcome::badRequest, 0},
        {"2.0 with a bad method", "G(T / HTTP/2.0\r\n\r\n", HeadOutcome::badRequest, 0},
        {"2.0 with a bare LF", "GET / HTTP/2.0\n\n", HeadOutcome::badRequest, 0},
        {"folded Transfer-Encoding",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n chunked\r\n\r\n",
         HeadOutcome::badRequest, 0},
        {"folded Content-Length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n\t3\r\n\r\n",
         HeadOutcome::badRequest, 0},
        {"folded Host", "GET / HTTP/1.1\r\nHost:\r\n x\r\n\r\n", HeadOutcome::badRequest, 0},
        {"folded unknown field", "GET / HTTP/1.1\r\nHost: x\r\nX: a\r\n b\r\n\r\n",
         HeadOutcome::badRequest, 0},
        {"a space before the first field", "GET / HTTP/1.1\r\n Host: x\r\n\r\n",
         HeadOutcome::badRequest, 0},
        {"a folded value over 4,096 bytes",
         "GET / HTTP/1.1\r\nHost: x\r\nX: a\r\n " + folded + "\r\n\r\n",
         HeadOutcome::badRequest, 0},
        {"spaces and tabs inside a value", "GET / HTTP/1.1\r\nHost: x\r\nX: a \t b\r\n\r\n",
         HeadOutcome::ok, 11},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RequestParser parser;
        std::string block = row.block;
        ASSERT_EQ(parser.parseHead(block), row.outcome);
        if (row.outcome == HeadOutcome::ok) {
            EXPECT_EQ(parser.head().version(), row.version);
        }
    }
}

TEST(RequestParser, ChunkExtensionsWithControlBytesMakeTheBodyBad) {
    using BodyOutcome = RequestParser::BodyOutcome;
    struct Row {
        const char* name;
        std::string body;
        BodyOutcome outcome;
    };
    const Row rows[] = {
        {"token and quoted values", "1;a=b;c=\"d e\\\"\"\r\nx\r\n0;f=g\r\n\r\n", BodyOutcome::done},
        {"a tab in a quoted value", "1;a=\"b\tc\"\r\nx\r\n0\r\n\r\n", BodyOutcome::done},
        {"obs-text in a quoted value", "1;a=\"\xff\"\r\nx\r\n0\r\n\r\n", BodyOutcome::done},
        {"a bare LF in a quoted value", "2;a=\"\nx\"\r\n45\r\n0\r\n\r\n", BodyOutcome::bad},
        {"SOH and DEL in a quoted value", "1;a=\"\x01\x7f\"\r\nx\r\n0\r\n\r\n",
         BodyOutcome::bad},
        {"DEL alone", "1;a=\"\x7f\"\r\nx\r\n0\r\n\r\n", BodyOutcome::bad},
        {"a bare CR in a quoted value", "1;a=\"\rx\"\r\nx\r\n0\r\n\r\n", BodyOutcome::bad},
        {"NUL in a quoted value", std::string("1;a=\"\0\"\r\nx\r\n0\r\n\r\n", 17),
         BodyOutcome::bad},
        {"a bare LF after a token value", "1;a=b\nx\r\nx\r\n0\r\n\r\n", BodyOutcome::bad},
        {"a control byte in the last chunk's extension", "0;a=\"\x1b\"\r\n\r\n",
         BodyOutcome::bad},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string head = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
        RequestParser parser;
        ASSERT_EQ(parser.parseHead(head), RequestParser::HeadOutcome::ok);
        EXPECT_EQ(parser.bodyBytes(row.body).outcome, row.outcome);
    }
}

TEST(RequestParser, BodyIsTakenInPiecesAndAChunkLineOnlyWhole) {
    std::string chunkedHead = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    RequestParser parser;
    ASSERT_EQ(parser.parseHead(chunkedHead), RequestParser::HeadOutcome::ok);
    using BodyOutcome = RequestParser::BodyOutcome;
    // A chunk line that has not ended is not taken.
    RequestParser::BodyProgress progress = parser.bodyBytes("3;ext=");
    EXPECT_EQ(progress.consumed, 0u);
    EXPECT_EQ(progress.outcome, BodyOutcome::needMore);
    progress = parser.bodyBytes("3;ext=v\r\nab");
    EXPECT_EQ(progress.consumed, 11u);
    EXPECT_EQ(progress.outcome, BodyOutcome::needMore);
    progress = parser.bodyBytes("c\r\n0\r\nT: v\r\n\r\nGET /next");
    EXPECT_EQ(progress.consumed, 14u);
    EXPECT_EQ(progress.outcome, BodyOutcome::done);

    RequestParser bad;
    ASSERT_EQ(bad.parseHead(chunkedHead), RequestParser::HeadOutcome::ok);
    EXPECT_EQ(bad.bodyBytes("zz\r\n").outcome, BodyOutcome::bad);
}

}  // namespace
}  // namespace qrlabel::server
