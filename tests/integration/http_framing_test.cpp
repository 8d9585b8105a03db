// HTTP framing of the real service over raw sockets: lengths, chunking, HTTP/1.0,
// persistent connections, HEAD, the server's own 400 and 431 replies, and the router's
// redirects.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"

namespace qrlabel::testing {
namespace {

// The print page: far longer than the response buffer, so its length is not known
// when the headers go out.
void writeIdentifier() { writeFile("/etc/.velmora-id", "VM-0042\n"); }

// The whole string must match, so an absent header, which reads as "", fails. Only the shape is
// checked: "Sun, 06 Nov 1994 08:49:37 GMT" passes, and so would a day of 99 or a weekday that does
// not fit the date.
bool isImfFixdate(const std::string& date) {
    return std::regex_match(date, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
                                             "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"
                                             " [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT"));
}

TEST(HttpFraming, ShortReplyCarriesItsLengthAndDate) {
    Service service;
    RawConnection connection;
    // Nothing here asks for the connection to close, so the end of the reply has to come from its
    // own Content-Length.
    connection.send("GET /static?q=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    const HttpResponse response = connection.readResponse();
    ASSERT_TRUE(response.complete) << response.raw;
    EXPECT_EQ(response.status, 301u);
    EXPECT_EQ(response.header("Location"), "/static/?q=1");
    EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));
    EXPECT_FALSE(response.hasHeader("Transfer-Encoding"));
    EXPECT_TRUE(isImfFixdate(response.header("Date"))) << response.header("Date");
}

TEST(HttpFraming, LongReplyIsChunkedAndTheConnectionStays) {
    writeIdentifier();
    Service service;
    RawConnection connection;
    connection.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    const HttpResponse page = connection.readResponse();
    ASSERT_TRUE(page.complete) << page.raw.substr(0, 500);
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(page.hasHeader("Content-Length"));
    // The parser has taken the chunk framing out of `body`, so the size lines do not count towards
    // the 2048.
    EXPECT_GT(page.body.size(), 2048u);
    // The CR LF that ends the last data chunk, the zero-size chunk, and the empty line that stands
    // for no trailer fields.
    EXPECT_TRUE(page.raw.ends_with("\r\n0\r\n\r\n"));

    // A second request on the same socket is answered properly only if the service kept the
    // connection and left no stray bytes after the page.
    connection.send("GET /static HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(connection.readResponse().status, 301u);
}

TEST(HttpFraming, Http10LongReplyIsUnframedAndCloses) {
    writeIdentifier();
    Service service;
    RawConnection connection;
    // HTTP/1.0 has no chunked coding, so a body of unknown length can end only with the
    // connection. The wish for keep-alive therefore has to be turned down.
    connection.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const HttpResponse page = connection.readResponse();
    EXPECT_EQ(page.version, 10u);
    EXPECT_EQ(page.status, 200u);
    EXPECT_FALSE(page.hasHeader("Content-Length"));
    EXPECT_FALSE(page.hasHeader("Transfer-Encoding"));
    EXPECT_EQ(page.header("Connection"), "close");
    EXPECT_GT(page.body.size(), 2048u);
    // Without a length, a page cut short would look complete to the parser; the closing tag shows
    // that its end arrived.
    EXPECT_TRUE(page.body.find("</html>") != std::string::npos);
    EXPECT_TRUE(connection.closedByPeer());
}

TEST(HttpFraming, Http10ClosesUnlessAskedToKeepAlive) {
    Service service;
    {
        RawConnection connection;
        connection.send("GET /static HTTP/1.0\r\n\r\n");
        const HttpResponse response = connection.readResponse();
        EXPECT_EQ(response.version, 10u);
        EXPECT_EQ(response.header("Connection"), "close");
        EXPECT_TRUE(connection.closedByPeer());
    }
    RawConnection connection;
    connection.send("GET /static HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const HttpResponse first = connection.readResponse();
    EXPECT_EQ(first.header("Connection"), "keep-alive");
    // The query marks this reply, so it cannot be mistaken for a repeat of the first one.
    connection.send("GET /static?again HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(connection.readResponse().header("Location"), "/static/?again");
}

TEST(HttpFraming, KeepsTheConnectionAfterBodiesNobodyReads) {
    Service service;
    RawConnection connection;
    // Two bodies look like requests themselves. 31 is the line "GET /static?smuggled HTTP/1.1"
    // with its CR LF (29 + 2), and the chunk size 21 is hexadecimal for 33, the same line and an
    // empty one. Were either taken for a request, a Location of "/static/?smuggled" would appear
    // among the replies.
    const std::string requests[] = {
        "POST /static HTTP/1.1\r\nHost: x\r\nContent-Length: 31\r\n\r\nGET /static?smuggled "
        "HTTP/1.1\r\n",
        "POST /static HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nhello\r\n21\r\nGET /static?smuggled HTTP/1.1\r\n\r\n\r\n0\r\n\r\n",
        "POST /static HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n" +
            std::string(2000000, 'z'),
        "GET /static?last HTTP/1.1\r\nHost: x\r\n\r\n",
    };
    // All four requests go out before any reply is read, so the service has to find where each
    // body ends to reach the next request. A send fails if it drops the connection instead.
    for (const std::string& request : requests) ASSERT_TRUE(connection.send(request));
    for (int i = 0; i < 3; ++i) {
        const HttpResponse response = connection.readResponse();
        EXPECT_EQ(response.status, 301u);
        EXPECT_EQ(response.header("Location"), "/static/");
    }
    // Replies come in the order of the requests, so this must be the fourth. An extra reply to
    // bytes of a body would push it back.
    EXPECT_EQ(connection.readResponse().header("Location"), "/static/?last");
}

TEST(HttpFraming, HeadHasHeadersAndNoBody) {
    writeIdentifier();
    Service service;
    RawConnection connection;
    connection.send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
    // Without the flag the parser would go by the headers and wait for a body that never comes.
    const HttpResponse page = connection.readResponse(true);
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.header("Content-Type"), "text/html");
    EXPECT_TRUE(page.raw.ends_with("\r\n\r\n"));
    EXPECT_EQ(page.body, "");
    // Whatever followed the headers would show up as the next response's start.
    connection.send("GET /static HTTP/1.1\r\nHost: x\r\n\r\n");
    const HttpResponse next = connection.readResponse();
    EXPECT_EQ(next.status, 301u);
    EXPECT_TRUE(next.raw.starts_with("HTTP/1.1 301 Moved Permanently\r\n")) << next.raw;
}

TEST(HttpFraming, HeaderBlockOverOneMebibyteGets431) {
    Service service;
    // One field is 8 + 32768 + 2 = 32778 bytes. The loop below stops at 31 of them, 1016118 bytes,
    // as a 32nd would make 1048896 and pass 1 MiB (1048576).
    const std::string field = "X-Fill: " + std::string(32 * 1024, 'f') + "\r\n";
    std::string underLimit;
    while (underLimit.size() + field.size() < 1024 * 1024) underLimit += field;
    {
        RawConnection connection;
        connection.send("GET /static HTTP/1.1\r\nHost: x\r\n" + underLimit + "\r\n");
        EXPECT_EQ(connection.readResponse().status, 301u);
    }
    RawConnection connection;
    // Two more fields, not one: 32 fields with the other lines make 1048929 bytes, past 1 MiB by
    // less than 4 KiB, whereas 33 make 1081707 and are clearly over the service's bound of 1 MiB
    // and 4 KiB.
    connection.send("GET /static HTTP/1.1\r\nHost: x\r\n" + underLimit + field + field + "\r\n");
    const HttpResponse response = connection.readResponse();
    EXPECT_EQ(response.status, 431u);
    EXPECT_EQ(response.reason, "Request Header Fields Too Large");
    EXPECT_TRUE(connection.closedByPeer());
}

// A header block of `size` bytes: fields of 32 KiB at most, the last one filling it up.
std::string headerBlockOf(std::size_t size) {
    std::string block = "GET /static HTTP/1.1\r\nHost: x\r\n";
    const std::string fill = "X-Fill: " + std::string(32 * 1024, 'f') + "\r\n";
    while (block.size() + fill.size() + 2 < size) block += fill;
    return block + "X-Last: " + std::string(size - block.size() - 12, 'l') + "\r\n\r\n";
}

TEST(HttpFraming, HeaderBlockOfExactlyTheLimitIsServedAndOneByteMoreGets431) {
    constexpr std::size_t kLimit = 1024 * 1024 + 4096;  // 1 MiB, read with 4 KiB of slack
    Service service;
    const struct {
        const char* name;
        std::size_t size;
        unsigned want;
    } rows[] = {
        {"exactly the limit", kLimit, 301},
        {"one byte over", kLimit + 1, 431},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string block = headerBlockOf(row.size);
        ASSERT_EQ(block.size(), row.size);
        RawConnection connection;
        connection.send(block);
        EXPECT_EQ(connection.readResponse().status, row.want);
    }
}

TEST(HttpFraming, GarbageGets400AndClose) {
    Service service;
    RawConnection connection;
    connection.send("THIS IS NOT HTTP\r\n\r\n");
    const HttpResponse response = connection.readResponse();
    EXPECT_EQ(response.status, 400u);
    EXPECT_EQ(response.header("Connection"), "close");
    // After a line that is no request there is no known place where a next one could start, so the
    // connection has to end.
    EXPECT_TRUE(connection.closedByPeer());
}

TEST(HttpFraming, LaterMinorVersionsAreServedAsHttp11AndOtherMajorsGet505) {
    Service service;
    struct Row {
        const char* version;
        std::string statusLine;  // the answer's, up to its CR LF
        bool closes;             // and nothing behind the request is served
    };
    const Row rows[] = {
        {"HTTP/1.2", "HTTP/1.1 301 Moved Permanently", false},
        {"HTTP/1.9", "HTTP/1.1 301 Moved Permanently", false},
        {"HTTP/0.9", "HTTP/1.1 505 HTTP Version Not Supported", true},
        {"HTTP/2.0", "HTTP/1.1 505 HTTP Version Not Supported", true},
        {"HTTP/3.1", "HTTP/1.1 505 HTTP Version Not Supported", true},
        {"HTTP/1", "HTTP/1.1 400 Bad Request", true},
        {"HTTP/11.1", "HTTP/1.1 400 Bad Request", true},
        {"http/1.1", "HTTP/1.1 400 Bad Request", true},
    };
    const std::string next = "GET /static HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        RawConnection connection;
        // "GET /static " is 12 characters and "HTTP/1.0" is 8, so the call swaps just the version;
        // the new text may be shorter or longer, as with "HTTP/1" or "HTTP/11.1". The valid
        // request goes out in the same send, so it is already on its way when the first is judged.
        connection.send(std::string("GET /static HTTP/1.0\r\n").replace(12, 8, row.version) +
                        "Host: x\r\n\r\n" + next);
        const HttpResponse response = connection.readResponse();
        // The raw bytes are compared, so the version the service writes is checked along with
        // status and reason. Without any CR LF the whole of `raw` is compared, and the failure
        // shows what came.
        EXPECT_EQ(response.raw.substr(0, response.raw.find("\r\n")), row.statusLine);
        if (row.closes) {
            EXPECT_EQ(response.header("Connection"), "close");
            EXPECT_TRUE(connection.closedByPeer());
            // The valid request sent behind the refused one must get no answer.
            EXPECT_EQ(connection.readUntilClosed(), "");
        } else {
            EXPECT_EQ(response.header("Location"), "/static/");
            // An accepted version also gets HTTP/1.1 persistence: with no Connection header the
            // second request is served.
            EXPECT_EQ(connection.readResponse().status, 301u);
        }
    }
    // Checked after all rows: neither the refusals nor the served requests may write a diagnostic
    // line.
    EXPECT_EQ(service.stderrText(), "");
}

TEST(HttpFraming, RoutesAndRedirects) {
    writeIdentifier();
    Service service;
    struct Row {
        const char* name;
        std::string target;
        unsigned status;
        std::string location;
    };
    // Dot segments are resolved after decoding: "/static/%2e%2e%2f%2e%2e%2fetc/passwd" becomes
    // "/static/../../etc/passwd", where the first ".." removes "static" and the second has nothing
    // left to remove, giving "/etc/passwd". The query is passed on undecoded, so "%20" stays. An
    // empty location means no such header, since header() gives "" for an absent one.
    const Row rows[] = {
        {"bare static", "/static", 301, "/static/"},
        {"bare static with query", "/static?q=a%20b", 301, "/static/?q=a%20b"},
        {"dot-dot out of static", "/static/../x", 301, "/x"},
        {"encoded dot-dot and slash", "/static/%2e%2e%2f%2e%2e%2fetc/passwd", 301, "/etc/passwd"},
        {"doubled slash", "//x", 301, "/x"},
        {"print page for any other path", "/x", 200, ""},
        {"absolute form uses its path", "http://device:1243/static?z", 301, "/static/?z"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HttpResponse response = httpGet(row.target);
        EXPECT_EQ(response.status, row.status);
        EXPECT_EQ(response.header("Location"), row.location);
    }
}

TEST(HttpFraming, SlowClientIsServed) {
    Service service;
    RawConnection connection;
    const std::string request = "GET /static HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const char c : request) {
        ASSERT_TRUE(connection.send(std::string(1, c)));
        // The pause lets the 33 bytes arrive in many small pieces, so the service has to keep a
        // partial header block between reads, even one that ends between a CR and its LF.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(connection.readResponse().status, 301u);
}

}  // namespace
}  // namespace qrlabel::testing
