#include "server/request_parser.hpp"

#include "server/request_head_framer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qrlabel::server {
namespace {

// Parses `block` as the connection does: framed first, which notes folded lines.
RequestParser::HeadOutcome parseFramed(RequestParser& parser, std::string& block) {
    RequestHeadFramer framer(block.size());
    EXPECT_EQ(framer.scan(block), RequestHeadFramer::Outcome::complete);
    return parser.parseHead(block, framer.hasFoldedLine());
}

TEST(RequestParser, KeepsTheFieldsTheHandlerNamesJoined) {
    using HeadOutcome = RequestParser::HeadOutcome;
    struct Row {
        const char* name;
        std::string block;
        HeadOutcome outcome;
        std::string fields;  // of head(): "name: value\n" each, in order
    };
    const std::string big(RequestParser::kMaxJoinedFieldBytes, 'r');
    // As a handler names them; Host and Cookie are left out.
    static constexpr beast::http::field kNamed[] = {
        beast::http::field::range, beast::http::field::if_none_match, beast::http::field::if_match,
        beast::http::field::transfer_encoding};
    const Row rows[] = {
        {"lines of one name are joined, unknown fields left out",
         "GET / HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1\r\nCookie: c\r\nrange: bytes=5-6\r\n"
         "If-None-Match: \"a\"\r\n\r\n",
         HeadOutcome::ok, "Range: bytes=0-1, bytes=5-6\nIf-None-Match: \"a\"\n"},
        {"what frames the message is read, not kept unless named",
         "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n"
         "Expect: 100-continue\r\n\r\n",
         HeadOutcome::ok, ""},
        {"a framing field kept when named, and still checked",
         "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", HeadOutcome::ok,
         "Transfer-Encoding: chunked\n"},
        {"a read field of exactly what Beast keeps",
         "GET / HTTP/1.1\r\nHost: x\r\nIf-Match: " + big + "\r\n\r\n", HeadOutcome::ok,
         "If-Match: " + big + "\n"},
        {"a read field one byte longer",
         "GET / HTTP/1.1\r\nHost: x\r\nIf-Match: " + big + "r\r\n\r\n", HeadOutcome::tooLarge, ""},
        // 32,765 + ", " + 32,766 bytes: the joined field exactly at the bound.
        {"joined lines of exactly what Beast keeps",
         "GET / HTTP/1.1\r\nHost: x\r\nRange: " + big.substr(0, 32765) +
             "\r\nRange: " + big.substr(0, 32766) + "\r\n\r\n",
         HeadOutcome::ok, "Range: " + big.substr(0, 32765) + ", " + big.substr(0, 32766) + "\n"},
        {"joined lines one byte longer",
         "GET / HTTP/1.1\r\nHost: x\r\nRange: " + big.substr(0, 32765) +
             "\r\nRange: " + big.substr(0, 32767) + "\r\n\r\n",
         HeadOutcome::tooLarge, ""},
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
        RequestParser parser(kNamed);
        std::string block = row.block;
        ASSERT_EQ(parseFramed(parser, block), row.outcome);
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
        {"2.0 with a space in the target", "GET /a b HTTP/2.0\r\n\r\n", HeadOutcome::badRequest, 0},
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
         "GET / HTTP/1.1\r\nHost: x\r\nX: a\r\n " + folded + "\r\n\r\n", HeadOutcome::badRequest,
         0},
        {"spaces and tabs inside a value", "GET / HTTP/1.1\r\nHost: x\r\nX: a \t b\r\n\r\n",
         HeadOutcome::ok, 11},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RequestParser parser;
        std::string block = row.block;
        ASSERT_EQ(parseFramed(parser, block), row.outcome);
        if (row.outcome == HeadOutcome::ok) {
            EXPECT_EQ(parser.head().version(), row.version);
        }
    }
}

// A proxy in front may read any Transfer-Encoding that is not a plain list ending in chunked
// as another coding, and so frame the body otherwise: such a request is refused.
TEST(RequestParser, TransferEncodingFramesChunkedOnlyAsItsLastBareCoding) {
    using HeadOutcome = RequestParser::HeadOutcome;
    struct Row {
        const char* name;
        std::string codings;  // the Transfer-Encoding lines
        HeadOutcome want;
    };
    const Row rows[] = {
        {"chunked", "Transfer-Encoding: chunked\r\n", HeadOutcome::ok},
        {"any case", "Transfer-Encoding: ChUnKeD\r\n", HeadOutcome::ok},
        {"after another coding", "Transfer-Encoding: gzip, chunked\r\n", HeadOutcome::ok},
        {"over two lines", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
         HeadOutcome::ok},
        {"empty items", "Transfer-Encoding: , chunked,\r\n", HeadOutcome::ok},
        {"bytes above ASCII after the word", "Transfer-Encoding: chunkEd\xff\xff\xff\xff\r\n",
         HeadOutcome::badRequest},
        {"a control byte after the word", "Transfer-Encoding: chunked\x01\r\n",
         HeadOutcome::badRequest},
        {"a parameter", "Transfer-Encoding: chunked;q=1\r\n", HeadOutcome::badRequest},
        {"a quoted word", "Transfer-Encoding: \"chunked\"\r\n", HeadOutcome::badRequest},
        {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", HeadOutcome::badRequest},
        {"chunked on both lines", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
         HeadOutcome::badRequest},
        {"another coding last", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n",
         HeadOutcome::badRequest},
        {"chunked before another coding, then chunked last on a later line",
         "Transfer-Encoding: chunked, gzip\r\nTransfer-Encoding: chunked\r\n",
         HeadOutcome::badRequest},
        {"a word inside another", "Transfer-Encoding: xchunked\r\n", HeadOutcome::badRequest},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RequestParser parser;
        std::string block = "POST / HTTP/1.1\r\nHost: x\r\n" + row.codings + "\r\n";
        const HeadOutcome got = parseFramed(parser, block);
        EXPECT_EQ(got, row.want);
        if (got == HeadOutcome::ok) {
            EXPECT_FALSE(parser.bodyDone());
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
        {"SOH and DEL in a quoted value", "1;a=\"\x01\x7f\"\r\nx\r\n0\r\n\r\n", BodyOutcome::bad},
        {"DEL alone", "1;a=\"\x7f\"\r\nx\r\n0\r\n\r\n", BodyOutcome::bad},
        {"a bare CR in a quoted value", "1;a=\"\rx\"\r\nx\r\n0\r\n\r\n", BodyOutcome::bad},
        {"NUL in a quoted value", std::string("1;a=\"\0\"\r\nx\r\n0\r\n\r\n", 17),
         BodyOutcome::bad},
        {"a bare LF after a token value", "1;a=b\nx\r\nx\r\n0\r\n\r\n", BodyOutcome::bad},
        {"a control byte in the last chunk's extension", "0;a=\"\x1b\"\r\n\r\n", BodyOutcome::bad},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string head = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
        RequestParser parser;
        ASSERT_EQ(parseFramed(parser, head), RequestParser::HeadOutcome::ok);
        EXPECT_EQ(parser.bodyBytes(row.body).outcome, row.outcome);
    }
}

TEST(RequestParser, BodyIsTakenInPiecesAndAChunkLineOnlyWhole) {
    std::string chunkedHead = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    RequestParser parser;
    ASSERT_EQ(parseFramed(parser, chunkedHead), RequestParser::HeadOutcome::ok);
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
    ASSERT_EQ(parseFramed(bad, chunkedHead), RequestParser::HeadOutcome::ok);
    EXPECT_EQ(bad.bodyBytes("zz\r\n").outcome, BodyOutcome::bad);
}

}  // namespace
}  // namespace qrlabel::server
