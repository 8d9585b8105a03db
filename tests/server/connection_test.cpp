#include "server/connection.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "server/captured_stderr.hpp"
#include "server/request_input.hpp"

namespace qrlabel::server {
namespace {

// Serves `input` on one end of a socket pair through serveConnection; the other end sends
// it (then closes its sending half when `endInput`) and reads everything until the server
// closes, at most 10 s.
struct Session {
    std::string output;
    // Counts calls of the default handler only; a test that passes its own handler sees 0 here.
    int handlerCalls = 0;
    std::string log;
};

Session runSession(const std::string& input, bool endInput = true, http::Handler handler = nullptr,
                   const ConnectionLimits& limits = {}) {
    Session session;
    std::atomic<int> calls{0};
    // Unless a row brings its own, a handler that reads Range, so the parser keeps it.
    static constexpr beast::http::field kReadsRange[] = {beast::http::field::range};
    const http::Handler serve =
        handler ? handler
                : http::Handler(
                      [&](http::ResponseWriter& response, const http::Request& request) {
                          ++calls;
                          response.write("path=" + std::string(request.path) +
                                         " query=" + std::string(request.rawQuery));
                      },
                      kReadsRange);
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    CapturedStderr captured;
    std::thread server([&] { serveConnection(sys::UniqueFd(ends[0]), "peer:1", serve, limits); });
    std::thread sender([&] {
        std::string_view rest = input;
        while (!rest.empty()) {
            const ssize_t n = ::send(ends[1], rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        if (endInput) ::shutdown(ends[1], SHUT_WR);
    });
    char buffer[65536];
    for (;;) {
        pollfd p{ends[1], POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            ADD_FAILURE() << "the server neither answered nor closed";
            break;
        }
        const ssize_t n = ::recv(ends[1], buffer, sizeof buffer, 0);
        if (n <= 0) break;
        session.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::shutdown(ends[1], SHUT_RDWR);
    sender.join();
    server.join();
    ::close(ends[1]);
    session.log = captured.take();
    session.handlerCalls = calls;
    return session;
}

// The status lines of the responses in `output`, in order.
std::vector<std::string> statusLines(const std::string& output) {
    std::vector<std::string> lines;
    const std::regex line("HTTP/1\\.[01] [0-9]{3} [^\r]*");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
         it != std::sregex_iterator(); ++it)
        lines.push_back(it->str());
    return lines;
}

// Moves on by one character after each match, so overlapping matches count separately.
int countOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + 1))
        ++count;
    return count;
}

TEST(Connection, ServesRequestsOneAfterAnother) {
    const std::string big(300000, 'b');
    std::string chunkedBody;
    for (int i = 0; i < 40; ++i) chunkedBody += "1000\r\n" + std::string(4096, 'c') + "\r\n";
    chunkedBody += "0\r\n\r\n";
    struct Row {
        const char* name;
        std::string input;
        int responses;
        int handlerCalls;
    };
    const Row rows[] = {
        {"two pipelined GETs",
         "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b?x HTTP/1.1\r\nHost: x\r\n\r\n", 2, 2},
        {"body with a length is skipped",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 31\r\n\r\nGET /evil HTTP/1.1\r\nHost: "
         "x\r\n\r\n"
         "GET /next HTTP/1.1\r\nHost: x\r\n\r\n",
         2, 2},
        {"white space around a length is not part of it",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length:\t5\t \t\r\n\r\nhello"
         "GET /next HTTP/1.1\r\nHost: x\r\n\r\n",
         2, 2},
        {"large body is drained",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\n" + big +
             "GET /next HTTP/1.1\r\nHost: x\r\n\r\n",
         2, 2},
        {"chunked body is drained",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedBody +
             "GET /next HTTP/1.1\r\nHost: x\r\n\r\n",
         2, 2},
        {"client close ends the connection",
         "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\nGET /b HTTP/1.1\r\nHost: "
         "x\r\n\r\n",
         1, 1},
        {"HTTP/1.0 closes after one", "GET /a HTTP/1.0\r\n\r\nGET /b HTTP/1.0\r\n\r\n", 1, 1},
        {"HTTP/1.0 keep-alive",
         "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
         "GET /b HTTP/1.0\r\n\r\n",
         2, 2},
        {"garbage gets 400", "GARBAGE\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n", 1, 0},
        {"bad escape gets 400", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", 1, 0},
        {"asterisk gets 400", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 1, 0},
        {"bad chunk after the reply closes",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
         "\r\nzz\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n",
         1, 1},
        {"unknown version gets 400", "GET / HTTP/2.0\r\n\r\n", 1, 0},
        {"transfer coding not ending in chunked gets 400",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nGET /evil HTTP/1.1\r\nHost: "
         "x\r\n\r\n",
         1, 0},
        {"chunked before another coding gets 400",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n"
         "GET /evil HTTP/1.1\r\nHost: x\r\n\r\n",
         1, 0},
        {"chunked as the last coding is read",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, "
         "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
         "GET /next HTTP/1.1\r\nHost: x\r\n\r\n",
         2, 2},
        {"absolute form", "GET http://host/x?y HTTP/1.1\r\nHost: x\r\n\r\n", 1, 1},
        {"half a request is dropped", "GET / HTTP/1.1\r\nHost: x\r\n", 0, 0},
        {"nothing at all", "", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Session session = runSession(row.input);
        EXPECT_EQ(static_cast<int>(statusLines(session.output).size()), row.responses)
            << session.output.substr(0, 2000) << session.log;
        EXPECT_EQ(session.handlerCalls, row.handlerCalls);
        EXPECT_EQ(countOf(session.output, "/evil"), 0);
    }
}

// Requests that a proxy in front would frame otherwise than we would, from the request
// fuzzer's findings: no handler answers what the proxy would take for another request.
TEST(Connection, WhatAProxyWouldFrameOtherwiseIsNeverReadOn) {
    struct Row {
        const char* name;
        std::string bytes;
        std::vector<std::string> want;  // status lines
    };
    const std::string next = "GET /evil HTTP/1.1\r\nHost: x\r\n\r\n";
    const Row rows[] = {
        {"bytes after chunked in Transfer-Encoding",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunkEd\xff\xff\xff\xff\r\n\r\n"
         "5\r\nhello\r\n0\r\n\r\n" +
             next,
         {"HTTP/1.1 400 Bad Request"}},
        {"a body after CONNECT",
         "CONNECT /x HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(next.size()) +
             "\r\n\r\n" + next + next,
         {"HTTP/1.1 200 OK"}},
        {"a request after CONNECT",
         "CONNECT /x HTTP/1.1\r\nHost: x\r\n\r\n" + next,
         {"HTTP/1.1 200 OK"}},
        {"a request after a lower-case connect, which is another method",
         "connect /x HTTP/1.1\r\nHost: x\r\n\r\nGET /next HTTP/1.1\r\nHost: x\r\n\r\n",
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Session session = runSession(row.bytes);
        EXPECT_EQ(statusLines(session.output), row.want) << session.output.substr(0, 2000);
        EXPECT_EQ(countOf(session.output, "/evil"), 0);
    }
}

TEST(Connection, RepliesOfTheServerItself) {
    // As long as the largest header block accepted by default. Rows cut from it what they need, or
    // use it whole to go past the limit once a request line is added.
    const std::string limitFill(kMaxHeaderBytes + kHeaderSlack, 'a');
    // Fields of 32 KiB each up to just under the limit.
    std::string underLimit;
    // Many medium fields instead of one huge one, so that this row tests the size of the whole
    // block and not the limit on a single field.
    const std::string field = "X-Fill: " + std::string(32 * 1024, 'f') + "\r\n";
    while (underLimit.size() + field.size() < kMaxHeaderBytes) underLimit += field;
    // A request line of `lineBytes` and fields of 32 KiB at most, `size` bytes in all.
    const auto blockOf = [](std::size_t lineBytes, std::size_t size) {
        // The fixed parts of the request line, "GET /", " HTTP/1.1" and the line end, take 16
        // bytes. A lineBytes of 100 therefore gives 84 letters and a line of exactly 100 bytes
        // with its line end.
        std::string block = "GET /" + std::string(lineBytes - 16, 'p') + " HTTP/1.1\r\nHost: x\r\n";
        const std::string fill = "X-Fill: " + std::string(32 * 1024, 'f') + "\r\n";
        while (block.size() + fill.size() + 2 < size) block += fill;
        // "X-Last: " and the two line ends take 12 bytes, and the letters fill the rest, so the
        // block is exactly `size` bytes long. At least those 12 bytes must still be free at this
        // point.
        return block + "X-Last: " + std::string(size - block.size() - 12, 'l') + "\r\n\r\n";
    };
    struct Row {
        const char* name;
        std::string input;
        std::string want;
    };
    // Two limits meet here. The whole block may be as long as kMaxHeaderBytes + kHeaderSlack and
    // gets 431 one byte later. A single field of 70,000 bytes is accepted when it is X-Big or
    // Cookie but gets 431 when it is Range.
    const Row rows[] = {
        {"header block of exactly the limit", blockOf(100, kMaxHeaderBytes + kHeaderSlack),
         "HTTP/1.1 200 OK\r\n"},
        {"header block one byte over the limit", blockOf(100, kMaxHeaderBytes + kHeaderSlack + 1),
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"request line and fields over the limit together, each under it",
         blockOf(kMaxHeaderBytes / 2 + 100, kMaxHeaderBytes + kHeaderSlack + 1),
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"header block over the limit",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + limitFill + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"header block just under the limit", "GET / HTTP/1.1\r\nHost: x\r\n" + underLimit + "\r\n",
         "HTTP/1.1 200 OK\r\n"},
        {"garbage", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
        {"a malformed version", "GET / HTTP/1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"HTTP/1.9 served as HTTP/1.1", "GET /a HTTP/1.9\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\n"},
        {"one field longer than Beast keeps",
         "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + limitFill.substr(0, 70000) + "\r\n\r\n",
         "HTTP/1.1 200 OK\r\n"},
        {"a 200 KiB cookie in a 210 KiB block",
         "GET / HTTP/1.1\r\nHost: x\r\nCookie: " + limitFill.substr(0, 200 * 1024) + "\r\n" +
             "X-Rest: " + limitFill.substr(0, 10 * 1024) + "\r\n\r\n",
         "HTTP/1.1 200 OK\r\n"},
        {"one field as large as the block allows",
         [&] {
             const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: ";
             // The 4 bytes are the final two line ends. Head, filler and these add up to
             // limitFill.size(), so one field takes the block exactly to the limit.
             return head + limitFill.substr(0, limitFill.size() - head.size() - 4) + "\r\n\r\n";
         }(),
         "HTTP/1.1 200 OK\r\n"},
        {"a field that handlers read, too long to keep",
         "GET / HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1," + limitFill.substr(0, 70000) + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
        {"a field the service does not know, repeated 100,000 times",
         [] {
             std::string block = "GET / HTTP/1.1\r\nHost: x\r\n";
             // Each field is 4 bytes with an empty value, 400,000 bytes together. The row shows
             // that the number of fields alone does not cause a refusal.
             for (int i = 0; i < 100000; ++i) block += "A:\r\n";
             return block + "\r\n";
         }(),
         "HTTP/1.1 200 OK\r\n"},
        {"HTTP/1.0 gets its own version", "GET /a%zz HTTP/1.0\r\n\r\n",
         "HTTP/1.0 400 Bad Request\r\n"},
        {"query and path reach the handler", "GET /a%20b?c=%20 HTTP/1.1\r\nHost: x\r\n\r\n",
         "path=/a b query=c=%20"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Session session = runSession(row.input);
        // Looks anywhere in the output, because most rows want a status line but the last one
        // wants text from the handler's body.
        EXPECT_NE(session.output.find(row.want), std::string::npos)
            << session.output.substr(0, 300) << session.log;
    }
}

// The server's own answers are the plain-text replies that handlers send: the same text for
// the same status, the same content type, and nosniff.
TEST(Connection, OwnRepliesAreTheHandlersPlainTextReplies) {
    struct Row {
        const char* name;
        std::string input;
        std::size_t headerBlockBytes;
        std::string want;  // status line to the end
    };
    const std::string plainText =
        "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n";
    const Row rows[] = {
        {"400", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", kMaxHeaderBytes,
         "HTTP/1.1 400 Bad Request\r\n" + plainText +
             "Content-Length: 16\r\nConnection: close\r\n\r\n400 Bad Request\n"},
        {"431 from the framer", "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(300, 'a'), 256,
         "HTTP/1.1 431 Request Header Fields Too Large\r\n" + plainText +
             "Content-Length: 36\r\nConnection: close\r\n\r\n"
             "431 Request Header Fields Too Large\n"},
        {"505", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", kMaxHeaderBytes,
         "HTTP/1.1 505 HTTP Version Not Supported\r\n" + plainText +
             "Content-Length: 31\r\nConnection: close\r\n\r\n505 HTTP Version Not Supported\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionLimits limits;
        limits.headerBlockBytes = row.headerBlockBytes;
        const Session session = runSession(row.input, true, nullptr, limits);
        const std::string got =
            std::regex_replace(session.output, std::regex("Date: [^\r]*\r\n"), "");
        EXPECT_EQ(got, row.want);
        EXPECT_EQ(session.handlerCalls, 0);
    }
}

// The parser keeps exactly the fields the handler names, each joined into one; a field that
// only another handler would read neither reaches this one nor counts against the bound.
TEST(Connection, HandlersSeeTheFieldsTheyNameJoined) {
    static constexpr beast::http::field kNamed[] = {beast::http::field::if_none_match,
                                                    beast::http::field::host};
    struct Row {
        const char* name;
        std::string fields;
        std::string wantStatus;
        std::string wantSeen;  // "name: value\n" for each named field the handler found
    };
    const Row rows[] = {
        {"named fields joined, others left out",
         "If-None-Match: \"a\"\r\nRange: bytes=0-1\r\nIf-None-Match: \"b\"\r\n"
         "Cookie: c=1\r\n",
         "HTTP/1.1 200 OK", "If-None-Match: \"a\", \"b\"\nHost: x\n"},
        {"a long field that no handler here reads passes",
         "Range: bytes=0-1," + std::string(70000, 'r') + "\r\n", "HTTP/1.1 200 OK", "Host: x\n"},
        {"a long named field is too large to keep",
         "If-None-Match: " + std::string(70000, 'e') + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string seen;
        const http::Handler handler(
            [&](http::ResponseWriter& response, const http::Request& request) {
                for (const beast::http::field name : kNamed)
                    if (const auto value = request.field(name))
                        seen += std::string(beast::http::to_string(name)) + ": " +
                                std::string(*value) + "\n";
                response.write("ok");
            },
            kNamed);
        const Session session =
            runSession("GET / HTTP/1.1\r\nHost: x\r\n" + row.fields + "\r\n", true, handler);
        EXPECT_EQ(statusLines(session.output), std::vector<std::string>{row.wantStatus});
        EXPECT_EQ(seen, row.wantSeen);
    }
}

TEST(Connection, ErrorRepliesCloseEvenWhileTheClientKeepsSending) {
    // The client never ends its side; the reply and the close must come anyway.
    const std::string input = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " +
                              std::string(kMaxHeaderBytes + kHeaderSlack + 10, 'a');
    // No blank line ends the header block, so the server has to decide from the size alone that it
    // is too long.
    const Session session = runSession(input, false);
    // The whole list is compared, so a second reply on the same connection would fail as well.
    EXPECT_EQ(statusLines(session.output),
              std::vector<std::string>{"HTTP/1.1 431 Request Header Fields Too Large"});
    EXPECT_NE(session.output.find("Connection: close\r\n"), std::string::npos);
}

TEST(Connection, UnsentBodyBehindExpectContinueClosesAfterTheReply) {
    // The client announces 100 bytes and holds them back, and the handler never asks for them.
    // Waiting to drain that body would hang, so the server has to give up the connection after its
    // reply.
    const Session session = runSession(
        "PUT / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 100\r\n\r\n", false);
    // An interim "100 Continue" would appear as an additional status line, so this also checks
    // that none is sent for a body nobody reads.
    EXPECT_EQ(statusLines(session.output), std::vector<std::string>{"HTTP/1.1 200 OK"});
    EXPECT_NE(session.output.find("Connection: close\r\n"), std::string::npos);
}

TEST(Connection, AnExceptionEndsOnlyThisConnectionAfterAStatusLine) {
    const std::string twoGets =
        "GET / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Row {
        const char* name;
        std::string input;
        http::Handler handler;
        std::vector<std::string> statuses;
        std::string log;  // after the date and time
    };
    const Row rows[] = {
        {"before anything was written",
         twoGets,
         [](http::ResponseWriter&, const http::Request&) { throw std::runtime_error("boom"); },
         {"HTTP/1.1 500 Internal Server Error"},
         "http: error serving peer:1: boom; answered 500"},
        {"after the headers went out",
         twoGets,
         [](http::ResponseWriter& response, const http::Request&) {
             response.write(std::string(3000, 'x'));
             throw std::runtime_error("boom");
         },
         {"HTTP/1.1 200 OK"},
         "http: error serving peer:1: boom; connection closed"},
        {"something else than std::exception, body behind it",
         "POST / HTTP/1.0\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'b'),
         [](http::ResponseWriter& response, const http::Request&) {
             response.header().set(beast::http::field::content_type, "text/html");
             throw 42;
         },
         {"HTTP/1.0 500 Internal Server Error"},
         "http: error serving peer:1: unknown exception; answered 500"},
        {"a HEAD request",
         "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n",
         [](http::ResponseWriter&, const http::Request&) { throw std::runtime_error("boom"); },
         {"HTTP/1.1 500 Internal Server Error"},
         "http: error serving peer:1: boom; answered 500"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Session session = runSession(row.input, true, row.handler);
        EXPECT_EQ(statusLines(session.output), row.statuses) << session.output.substr(0, 300);
        EXPECT_TRUE(std::regex_match(session.log, std::regex("[0-9/]{10} [0-9:]{8} (.*)\n")))
            << session.log;
        EXPECT_NE(session.log.find(row.log + "\n"), std::string::npos) << session.log;
        EXPECT_EQ(session.log.find("panic"), std::string::npos);
        if (row.statuses[0].find(" 500 ") != std::string::npos) {
            EXPECT_NE(session.output.find("Connection: close\r\n"), std::string::npos);
            const bool isHead = row.input.rfind("HEAD", 0) == 0;
            EXPECT_EQ(session.output.substr(session.output.find("\r\n\r\n") + 4),
                      isHead ? "" : "500 Internal Server Error\n");
        }
    }
}

TEST(Connection, ErrorRepliesToHeadCarryNoBody) {
    struct Row {
        const char* name;
        std::string input;
        std::size_t headerBlockBytes;
        std::string status;
        bool hasBody;
    };
    const Row rows[] = {
        {"400", "HEAD /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", kMaxHeaderBytes,
         "HTTP/1.1 400 Bad Request", false},
        {"431 from the framer", "\r\nHEAD / HTTP/1.1\r\nHost: x\r\nX: " + std::string(300, 'a'),
         256, "HTTP/1.1 431 Request Header Fields Too Large", false},
        {"431 from the parser",
         "HEAD / HTTP/1.1\r\nHost: x\r\nRange: " + std::string(70000, 'r') + "\r\n\r\n",
         kMaxHeaderBytes, "HTTP/1.1 431 Request Header Fields Too Large", false},
        {"505", "HEAD / HTTP/2.0\r\nHost: x\r\n\r\n", kMaxHeaderBytes,
         "HTTP/1.1 505 HTTP Version Not Supported", false},
        {"400 for a folded line", "HEAD / HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n\r\n",
         kMaxHeaderBytes, "HTTP/1.1 400 Bad Request", false},
        {"GET gets the 505's body", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", kMaxHeaderBytes,
         "HTTP/1.1 505 HTTP Version Not Supported", true},
        {"GET still gets its body", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", kMaxHeaderBytes,
         "HTTP/1.1 400 Bad Request", true},
        {"GET from the framer too", "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(300, 'a'), 256,
         "HTTP/1.1 431 Request Header Fields Too Large", true},
        // Found by the request fuzzer: the reply came before the method did.
        {"431 for empty lines that fill the block before a HEAD",
         std::string(300, '\n') + "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", 256,
         "HTTP/1.1 431 Request Header Fields Too Large", false},
        {"431 for a block that ends inside what may be HEAD",
         std::string(253, '\n') + "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", 256,
         "HTTP/1.1 431 Request Header Fields Too Large", false},
        {"a lone CR before HEAD makes no empty line, so no HEAD request",
         "\r\r\nHEAD / HTTP/1.1\r\nHost: x\r\n\r\n", kMaxHeaderBytes, "HTTP/1.1 400 Bad Request",
         true},
        {"a GET cut off there still gets the body",
         std::string(254, '\n') + "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 256,
         "HTTP/1.1 431 Request Header Fields Too Large", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionLimits limits;
        limits.headerBlockBytes = row.headerBlockBytes;
        const Session session = runSession(row.input, true, nullptr, limits);
        EXPECT_EQ(statusLines(session.output), std::vector<std::string>{row.status});
        const std::string body = session.output.substr(session.output.find("\r\n\r\n") + 4);
        EXPECT_EQ(!body.empty(), row.hasBody) << body;
        EXPECT_EQ(session.log, "");
    }
}

// A budget of its own for each row, so that the rows can spend it.
TEST(Connection, ConnectionsTogetherStayWithinTheirBudget) {
    constexpr std::size_t kKiB = 1024;
    const std::string post = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string next = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Row {
        const char* name;
        std::size_t budget;  // left for the row
        std::string input;
        std::vector<std::string> statuses;
        std::size_t leastInHandler;  // of the budget used while the first handler runs
        std::size_t mostInHandler;
    };
    const Row rows[] = {
        {"ordinary requests need none of it",
         0,
         "GET / HTTP/1.1\r\nHost: x\r\n\r\n" + next,
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
         0,
         0},
        {"a header block that must grow gets 431",
         0,
         "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(5 * kKiB, 'a') + "\r\n\r\n" + next,
         {"HTTP/1.1 431 Request Header Fields Too Large"},
         0,
         0},
        {"a block past what is left gets 431",
         100 * kKiB,
         "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(100 * kKiB, 'a') + "\r\n\r\n" + next,
         {"HTTP/1.1 431 Request Header Fields Too Large"},
         0,
         0},
        {"a block within it is served, and the buffer is small again for the handler",
         2 * kMaxHeaderBytes,
         "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(300 * kKiB, 'a') + "\r\n\r\n" + next,
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
         0,
         0},
        // Past 256 KiB the buffer's last step takes it to the whole header block bound and
        // one byte, so that is what such a block draws.
        {"a block that needs exactly what is left is served",
         kMaxHeaderBytes + kHeaderSlack + 1 - RequestInput::kIdleCapacity,
         "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(300 * kKiB, 'a') + "\r\n\r\n" + next,
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
         0,
         0},
        {"a block that needs one byte more than is left gets 431",
         kMaxHeaderBytes + kHeaderSlack - RequestInput::kIdleCapacity,
         "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(300 * kKiB, 'a') + "\r\n\r\n" + next,
         {"HTTP/1.1 431 Request Header Fields Too Large"},
         0,
         0},
        {"a long query holds its share while it is served",
         2 * kMaxHeaderBytes,
         "GET /?" + std::string(300 * kKiB, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n" + next,
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
         290 * kKiB,
         300 * kKiB},
        {"a query that fills most of the buffer keeps the buffer instead of a copy",
         2 * kMaxHeaderBytes,
         "GET /?" + std::string(700 * kKiB, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n" + next,
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
         kMaxHeaderBytes,
         kMaxHeaderBytes + 4 * kKiB},
        {"a chunk line that must grow closes quietly",
         0,
         post + "1;" + std::string(5 * kKiB, 'e') + "\r\na\r\n0\r\n\r\n" + next,
         {"HTTP/1.1 200 OK"},
         0,
         0},
        {"a trailer section that must grow closes quietly",
         0,
         post + "0\r\nT: " + std::string(5 * kKiB, 't') + "\r\n\r\n" + next,
         {"HTTP/1.1 200 OK"},
         0,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SharedBudget budget(row.budget);
        ConnectionLimits limits;
        limits.budget = &budget;
        std::size_t usedInHandler = 0;
        std::string firstQuery;
        bool first = true;
        const Session session = runSession(
            row.input, true,
            [&](http::ResponseWriter& response, const http::Request& request) {
                if (first) {
                    usedInHandler = budget.used();
                    firstQuery = request.rawQuery;
                }
                first = false;
                response.write("ok");
            },
            limits);
        EXPECT_EQ(statusLines(session.output), row.statuses) << session.output.substr(0, 300);
        // The query reaches the handler whole, wherever it is held.
        const std::size_t question = row.input.find("/?");
        if (question < row.input.find('\n')) {
            const std::size_t end = row.input.find(' ', question);
            EXPECT_TRUE(firstQuery == row.input.substr(question + 2, end - question - 2));
        }
        EXPECT_GE(usedInHandler, row.leastInHandler);
        EXPECT_LE(usedInHandler, row.mostInHandler);
        // The share is given back when the connection ends.
        EXPECT_EQ(budget.used(), 0u);
        EXPECT_EQ(session.log, "");
    }
}

TEST(Connection, ConnectionHostAndEmptyLinesFollowHttp11) {
    struct Row {
        const char* name;
        std::string input;
        std::vector<std::string> statuses;  // the responses' status lines, in order
        std::string connectionHeader;       // of the first response
    };
    const std::string next = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";
    const Row rows[] = {
        {"close on the second Connection line",
         "GET / HTTP/1.1\r\nHost: x\r\nConnection: foo\r\nConnection: close\r\n\r\n" + next,
         {"HTTP/1.1 200 OK"},
         "close"},
        {"close as the second token",
         "GET / HTTP/1.1\r\nHost: x\r\nConnection: foo , CLOSE\r\n\r\n" + next,
         {"HTTP/1.1 200 OK"},
         "close"},
        {"HTTP/1.0 keep-alive then close",
         "GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n" + next,
         {"HTTP/1.0 200 OK"},
         "close"},
        {"HTTP/1.0 keep-alive on a later line",
         "GET / HTTP/1.0\r\nConnection: foo\r\nConnection: Keep-Alive\r\n\r\n" + next,
         {"HTTP/1.0 200 OK", "HTTP/1.1 200 OK"},
         "keep-alive"},
        {"HTTP/1.0 with a chunked body closes after the response",
         "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n0\r\n\r\n" +
             next,
         {"HTTP/1.0 200 OK"},
         "close"},
        // RFC 9110, section 10.1.1: a server must ignore 100-continue in an HTTP/1.0 request;
        // an HTTP/1.1 client may wait for "100 Continue" and never send its body.
        {"HTTP/1.0 Expect is ignored: the body is read and the connection stays",
         "POST / HTTP/1.0\r\nConnection: keep-alive\r\nExpect: 100-continue\r\n"
         "Content-Length: 3\r\n\r\nabc" +
             next,
         {"HTTP/1.0 200 OK", "HTTP/1.1 200 OK"},
         "keep-alive"},
        {"HTTP/1.1 Expect with a body closes after the response",
         "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc" +
             next,
         {"HTTP/1.1 200 OK"},
         "close"},
        {"empty lines before the request line",
         "\r\n\r\n\nGET / HTTP/1.1\r\nHost: x\r\n\r\n\r\n" + next,
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
         ""},
        {"HTTP/1.1 without Host",
         "GET / HTTP/1.1\r\n\r\n" + next,
         {"HTTP/1.1 400 Bad Request"},
         "close"},
        {"two Host lines",
         "GET / HTTP/1.1\r\nHost: x\r\nhost: x\r\n\r\n" + next,
         {"HTTP/1.1 400 Bad Request"},
         "close"},
        {"two Host lines in HTTP/1.0",
         "GET / HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n",
         {"HTTP/1.0 400 Bad Request"},
         "close"},
        {"Host with a slash",
         "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n" + next,
         {"HTTP/1.1 400 Bad Request"},
         "close"},
        {"Host with a user",
         "GET / HTTP/1.1\r\nHost: u@a\r\n\r\n" + next,
         {"HTTP/1.1 400 Bad Request"},
         "close"},
        {"Host with a port that is not a number",
         "GET / HTTP/1.1\r\nHost: a:b\r\n\r\n",
         {"HTTP/1.1 400 Bad Request"},
         "close"},
        {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", {"HTTP/1.0 200 OK"}, "close"},
        {"empty Host",
         "GET / HTTP/1.1\r\nHost:\r\n\r\n" + next,
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
         ""},
        {"IPv6 Host and port, absolute form",
         "GET http://[::1]:1243/ HTTP/1.1\r\nHost: [::1]:1243\r\n\r\n" + next,
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
         ""},
        {"Host with escapes and sub-delims",
         "GET / HTTP/1.1\r\nHost: a%41-b.c!$&'()*+,;=:80\r\n\r\n",
         {"HTTP/1.1 200 OK"},
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Session session = runSession(row.input);
        EXPECT_EQ(statusLines(session.output), row.statuses) << session.output.substr(0, 500);
        const std::size_t at = session.output.find("\r\nConnection: ");
        const std::string connection =
            at == std::string::npos
                ? ""
                : session.output.substr(at + 14, session.output.find('\r', at + 2) - at - 14);
        EXPECT_EQ(connection, row.connectionHeader);
    }
}

TEST(Connection, EveryReadIsBoundedAndPastTheBoundTheConnectionEnds) {
    // Small limits, so that the bounds are reached with little input; the client never
    // ends its side, so only the bound can end each connection.
    ConnectionLimits limits;
    limits.headerBlockBytes = 256;
    limits.chunkLineBytes = 128;
    const std::string post = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string firstChunk = "c8\r\n" + std::string(200, 'd') + "\r\n";
    const std::string last = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    struct Row {
        const char* name;
        std::string input;
        std::vector<std::string> statuses;
    };
    const Row rows[] = {
        {"header block of exactly the limit",
         [] {
             const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX: ";
             return head + std::string(256 - head.size() - 4, 'a') + "\r\n\r\n";
         }(),
         {"HTTP/1.1 200 OK"}},
        {"header block that never ends",
         "GET / HTTP/1.1\r\nHost: x\r\n" + std::string(300, 'a'),
         {"HTTP/1.1 431 Request Header Fields Too Large"}},
        {"empty lines that never end",
         std::string(300, '\n'),
         {"HTTP/1.1 431 Request Header Fields Too Large"}},
        {"chunk-size line that never ends", post + std::string(200, '1'), {"HTTP/1.1 200 OK"}},
        {"chunk extension that never ends",
         post + "1;" + std::string(200, 'e'),
         {"HTTP/1.1 200 OK"}},
        {"trailer section that never ends",
         post + "0\r\n" +
             [] {
                 std::string fields;
                 while (fields.size() < 200) fields += "T: v\r\n";
                 return fields;
             }(),
         {"HTTP/1.1 200 OK"}},
        // A first chunk of 200 bytes takes what follows it past the bytes that the header
        // block's read brought in. What is held then for the next chunk's line begins with the
        // line end of that chunk's data; for the last chunk, it holds its line and the
        // trailer section.
        {"chunk line of exactly the limit is read",
         post + firstChunk + "1;" + std::string(128 - 6, 'e') + "\r\na\r\n0\r\n\r\n" + last,
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}},
        {"chunk line one byte over the limit ends the connection",
         post + firstChunk + "1;" + std::string(128 - 5, 'e') + "\r\na\r\n0\r\n\r\n" + last,
         {"HTTP/1.1 200 OK"}},
        {"trailer section of exactly the limit is read",
         post + firstChunk + "0\r\nT: " + std::string(128 - 12, 't') + "\r\n\r\n" + last,
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}},
        {"trailer section one byte over the limit ends the connection",
         post + firstChunk + "0\r\nT: " + std::string(128 - 11, 't') + "\r\n\r\n" + last,
         {"HTTP/1.1 200 OK"}},
        {"chunk extension within the bound is read",
         post + "1;e=v\r\na\r\n0\r\nT: v\r\n\r\n" +
             "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Session session = runSession(row.input, false, nullptr, limits);
        EXPECT_EQ(statusLines(session.output), row.statuses) << session.output.substr(0, 500);
        EXPECT_EQ(session.log, "");
    }
}

TEST(Connection, HugeTrailerFieldIsDroppedWithoutALogLine) {
    // The same 70,000 bytes that make a Range field fail with 431 are harmless here, since the
    // reply does not depend on the trailer. The request behind it must still be found and served,
    // which shows that the trailer was read to its end.
    const Session session = runSession(
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n"
        "X-Trailer: " +
        std::string(70000, 't') + "\r\n\r\n" + "GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(statusLines(session.output),
              (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}));
    EXPECT_EQ(session.log, "");
}

}  // namespace
}  // namespace qrlabel::server
