// Hostile and careless clients against the real service, one table: each row sends its bytes
// at its own pace and states the answer it must get (or none), how the connection must end,
// and the row's peak resident size is measured from /proc while it runs. Whatever a client
// sends, the service holds at most 2 MiB more for it, answers as HTTP/1.1 says or closes
// quietly, ends with FIN rather than a reset, and goes on serving everyone else.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "http/limits.hpp"
#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"

namespace qrlabel::testing {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
// The most a header block may take: 1 MiB and 4 KiB of slack.
constexpr std::size_t kHeaderLimit = http::kHeaderBlockBytes;
// What one connection may add to the service's resident size, whatever it sends.
constexpr std::size_t kMostPerConnection = http::kMostPerConnectionBytes;

enum class Ending { fin, reset, open, moreBytes };

const char* describe(Ending ending) {
    switch (ending) {
        case Ending::fin:
            return "FIN";
        case Ending::reset:
            return "reset";
        case Ending::open:
            return "still open";
        case Ending::moreBytes:
            return "more bytes";
    }
    return "?";
}

// How the service ends the connection once its answer has been read: an orderly close
// (FIN), a reset, or nothing within 3 s (it stays open). Bytes that arrive instead count as
// an ending of their own.
Ending endingOf(RawConnection& connection) {
    pollfd p{connection.fd(), POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) return Ending::open;
    char byte;
    const ssize_t n = ::recv(connection.fd(), &byte, 1, 0);
    if (n == 0) return Ending::fin;
    if (n < 0 && errno == ECONNRESET) return Ending::reset;
    return n > 0 ? Ending::moreBytes : Ending::reset;
}

// Sends `pieces` one send() each, TCP_NODELAY on and a short pause between them, so the
// service's reads tend to end where a piece ends. False once the peer no longer takes them.
bool trickle(RawConnection& connection, const std::vector<std::string>& pieces) {
    const int on = 1;
    ::setsockopt(connection.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!connection.send(pieces[i])) return false;
        if (i % 16 == 15) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// `line` repeated until the pieces hold `size` bytes, after `head`.
std::vector<std::string> repeated(const std::string& head, const std::string& line,
                                  std::size_t size) {
    std::vector<std::string> pieces{head};
    for (std::size_t sent = head.size(); sent < size; sent += line.size()) pieces.push_back(line);
    return pieces;
}

const std::string kGet = "GET /static/a.txt HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kChunkedPost =
    "POST /static/a.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";

struct Row {
    const char* name;
    std::vector<std::string> pieces;  // sent in this order, one send() each
    std::vector<unsigned> statuses;   // the answers, in order (none: a quiet close)
    Ending ending;
    std::string location = {};  // the Location of the 301 among them
};

// `count` copies of `text`.
std::string times(std::size_t count, std::string_view text) {
    std::string out;
    out.reserve(count * text.size());
    for (std::size_t i = 0; i < count; ++i) out.append(text);
    return out;
}

// A GET of `target` with nothing but a Host field, and kGet behind it.
std::string getThenGet(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n" + kGet;
}

std::vector<Row> hostileClients() {
    std::string manyFields = "GET /static/a.txt HTTP/1.1\r\nHost: x\r\n";
    while (manyFields.size() < kMiB) manyFields += "A:\r\n";
    return {
        {"header block that never ends, each read ending after a field",
         repeated("GET /static/a.txt HTTP/1.1\r\nHost: x\r\n",
                  "X-Field: " + std::string(1000, 'f') + "\r\n", kHeaderLimit + 64 * kKiB),
         {431},
         Ending::fin},
        {"empty lines that never end",
         repeated("", std::string(1000, '\n'), kHeaderLimit + 64 * kKiB),
         {431},
         Ending::fin},
        {"chunk-size line that never ends",
         repeated(kChunkedPost, std::string(1000, '1'), kHeaderLimit + 64 * kKiB),
         {200},
         Ending::fin},
        {"chunk extension that never ends",
         repeated(kChunkedPost + "1", ";e=" + std::string(997, 'v'), kHeaderLimit + 64 * kKiB),
         {200},
         Ending::fin},
        {"trailer section that never ends",
         repeated(kChunkedPost + "1\r\na\r\n0\r\n", "T: " + std::string(995, 't') + "\r\n",
                  kHeaderLimit + 64 * kKiB),
         {200},
         Ending::fin},
        {"a 70,000-byte trailer field",
         {kChunkedPost + "0\r\nX-T: " + std::string(70000, 't') + "\r\n\r\n" + kGet},
         {200, 200},
         Ending::open},
        {"a 200 KiB cookie in a 210 KiB block",
         {"GET /static/a.txt HTTP/1.1\r\nHost: x\r\nCookie: c=" + std::string(200 * kKiB, 'c') +
          "\r\nX-More: " + std::string(10 * kKiB, 'm') + "\r\n\r\n" + kGet},
         {200, 200},
         Ending::open},
        {"a query of 1 MiB, held once while its answer goes out",
         {"GET /static/a.txt?" + std::string(kMiB, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n" + kGet},
         {200, 200},
         Ending::open},
        {"one field of nearly 1 MiB",
         {"GET /static/a.txt HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(kMiB, 'b') + "\r\n\r\n"},
         {200},
         Ending::open},
        {"a block of 262,000 empty fields", {manyFields + "\r\n"}, {200}, Ending::open},
        {"close on a second Connection line",
         {"GET /static/a.txt HTTP/1.1\r\nHost: x\r\nConnection: foo\r\nConnection: close\r\n\r\n" +
          kGet},
         {200},
         Ending::fin},
        {"close after keep-alive in one HTTP/1.0 line",
         {"GET /static/a.txt HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n" + kGet},
         {200},
         Ending::fin},
        {"HTTP/1.0 keep-alive on a second Connection line",
         {"GET /static/a.txt HTTP/1.0\r\nConnection: foo\r\nConnection: keep-alive\r\n\r\n" + kGet},
         {200, 200},
         Ending::open},
        {"HTTP/1.0 with a chunked body",
         {"POST /static/a.txt HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: "
          "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" +
          kGet},
         {200},
         Ending::fin},
        {"empty lines before the next request line",
         {kGet + "\r\n\r\n" + kGet},
         {200, 200},
         Ending::open},
        {"HTTP/1.1 without Host",
         {"GET /static/a.txt HTTP/1.1\r\n\r\n" + kGet},
         {400},
         Ending::fin},
        {"two Host lines",
         {"GET /static/a.txt HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n" + kGet},
         {400},
         Ending::fin},
        {"a Host value with a slash",
         {"GET /static/a.txt HTTP/1.1\r\nHost: x/y\r\n\r\n" + kGet},
         {400},
         Ending::fin},
        {"a Host literal in brackets that is IPv4",
         {"GET /static/a.txt HTTP/1.1\r\nHost: [192.0.2.1]\r\n\r\n" + kGet},
         {400},
         Ending::fin},
        {"a Host literal in brackets of digits only",
         {"GET /static/a.txt HTTP/1.1\r\nHost: [12]\r\n\r\n" + kGet},
         {400},
         Ending::fin},
        {"a Host name with an underscore",
         {"GET /static/a.txt HTTP/1.1\r\nHost: my_host\r\n\r\n" + kGet},
         {200, 200},
         Ending::open},
        {"bare line feeds before the request line",
         {"\n\n" + kGet + "\n" + kGet},
         {200, 200},
         Ending::open},
        {"bare line feeds ending the request's lines",
         {"GET /static/a.txt HTTP/1.1\nHost: x\n\n" + kGet},
         {400},
         Ending::fin},
        {"a redirect whose location is longer than a header field may be",
         {"GET /static?" + std::string(70000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n" + kGet},
         {301, 200},
         Ending::open,
         "/static/?" + std::string(70000, 'a')},
        {"a redirect whose escapes make its location that long",
         {"GET /static//" + std::string(21900, '\xff') + " HTTP/1.1\r\nHost: x\r\n\r\n" + kGet},
         {301, 200},
         Ending::open,
         "/static/" + times(21900, "%FF")},
        {"a path of 1 MiB under /static/, longer than any file name",
         {getThenGet("/static/" + std::string(kMiB, 'p'))},
         {500, 200},
         Ending::open},
        {"a path of 1 MiB for the page, which finds no identifier file here",
         {getThenGet("/" + std::string(kMiB, 'p'))},
         {500, 200},
         Ending::open},
        {"a path of 1 MiB that is not clean",
         {getThenGet("/static/./" + std::string(kMiB, 'p'))},
         {301, 200},
         Ending::open,
         "/static/" + std::string(kMiB, 'p')},
        {"a path of 1 MiB with a segment that goes back",
         {getThenGet("/static/p/../" + std::string(kMiB, 'p') + "/")},
         {301, 200},
         Ending::open,
         "/static/" + std::string(kMiB, 'p') + "/"},
        {"a path of 1 MiB of escapes that is not clean",
         {getThenGet("/static//" + times(kMiB / 3, "%70"))},
         {301, 200},
         Ending::open,
         "/static/" + std::string(kMiB / 3, 'p')},
        {"a query of 1 MiB on /static",
         {getThenGet("/static?" + std::string(kMiB, 'q'))},
         {301, 200},
         Ending::open,
         "/static/?" + std::string(kMiB, 'q')},
        {"a query of 1 MiB on a directory named without its slash",
         {getThenGet("/static/sub?" + std::string(kMiB, 'q'))},
         {301, 200},
         Ending::open,
         "sub/?" + std::string(kMiB, 'q')},
        {"a Range field of 1 MiB, which the file server reads",
         {"GET /static/a.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=" + times(kMiB / 4, "0-0,") +
          "0-0\r\n\r\n"},
         {431},
         Ending::fin},
        {"a redirect whose escapes make its location longer than a header block may be",
         {"GET /static//" + std::string(400 * kKiB, '\xff') + " HTTP/1.1\r\nHost: x\r\n\r\n" +
          kGet},
         {414, 200},
         Ending::open},
        {"a bare LF in a quoted chunk extension",
         {kChunkedPost + "2;a=\"\nx\"\r\n45\r\n0\r\n\r\n" + kGet},
         {200},
         Ending::fin},
        {"control bytes in a quoted chunk extension",
         {kChunkedPost + "1;a=\"\x01\x7f\"\r\nx\r\n0\r\n\r\n" + kGet},
         {200},
         Ending::fin},
        {"a folded Transfer-Encoding",
         {"POST /static/a.txt HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n chunked\r\n\r\n"
          "0\r\n\r\n" +
          kGet},
         {400},
         Ending::fin},
        {"a folded Content-Length",
         {"POST /static/a.txt HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n\t3\r\n\r\nabc" + kGet},
         {400},
         Ending::fin},
        {"a folded Host",
         {"GET /static/a.txt HTTP/1.1\r\nHost:\r\n x\r\n\r\n" + kGet},
         {400},
         Ending::fin},
        {"a folded value over 4,096 bytes in a 5 KB block",
         {"GET /static/a.txt HTTP/1.1\r\nHost: x\r\nX-Folded: a\r\n " + std::string(5000, 'f') +
          "\r\n\r\n" + kGet},
         {400},
         Ending::fin},
        {"malformed chunked body after the answer, more bytes behind it",
         {kChunkedPost + "zz\r\n" + kGet + kGet},
         {200},
         Ending::fin},
        {"garbage, more bytes behind it",
         {"NOT HTTP\r\n\r\n" + std::string(100 * kKiB, 'g')},
         {400},
         Ending::fin},
    };
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The row's name as a test name: its words run together, each capitalised, letters and
// digits alone ("a 70,000-byte trailer field": "A70000ByteTrailerField").
std::string testName(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    bool wordStarts = true;
    for (const char c : std::string_view(info.param.name)) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            wordStarts = wordStarts || c == ' ' || c == '-';
            continue;
        }
        name.push_back(wordStarts ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                                  : c);
        wordStarts = false;
    }
    return name;
}

// Each row is a test case of its own, and so a process of its own with a fresh service: no
// row finds memory that an earlier one left behind, and the rows run side by side.
class HostileClient : public ::testing::TestWithParam<Row> {};

TEST_P(HostileClient, GetsItsAnswerAndEndingWithinTwoMebibytes) {
    const Row& row = GetParam();
    Service service;
    ::mkdir((service.workDir() + "/static").c_str(), 0755);
    ::mkdir((service.workDir() + "/static/sub").c_str(), 0755);
    writeFile(service.workDir() + "/static/a.txt", "hello\n");
    ASSERT_TRUE(service.waitUntilIdle());
    service.resetPeakResidentSize();
    const std::size_t before = service.statusKib("VmRSS");
    {
        RawConnection connection;
        ASSERT_TRUE(connection.isOpen());
        trickle(connection, row.pieces);  // may stop early once the service has answered
        for (const unsigned status : row.statuses) {
            const HttpResponse answer = connection.readResponse();
            EXPECT_TRUE(answer.complete);
            EXPECT_EQ(answer.status, status);
            if (status == 200) {
                EXPECT_EQ(answer.body, "hello\n");
            }
            if (status == 301) {
                const std::string location = answer.header("Location");
                EXPECT_TRUE(location == row.location)
                    << location.size() << " bytes: " << location.substr(0, 100);
            }
        }
        const Ending ending = endingOf(connection);
        EXPECT_EQ(ending, row.ending) << describe(ending);
    }
    const std::size_t peak = service.statusKib("VmHWM");
    std::printf("%-66s peak RSS %6zu KiB, %+6ld KiB over idle\n", row.name, peak,
                static_cast<long>(peak) - static_cast<long>(before));
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory and quarantine make resident sizes meaningless.
    EXPECT_LE(peak, before + kMostPerConnection / kKiB);
#endif
    // Everyone else is served as before.
    const HttpResponse fresh = httpGet("/static/a.txt");
    EXPECT_EQ(fresh.status, 200u);
    EXPECT_EQ(fresh.body, "hello\n");
    EXPECT_FALSE(service.waitForExit(std::chrono::milliseconds(0)).has_value());
    EXPECT_EQ(service.stderrText(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileClient, ::testing::ValuesIn(hostileClients()), testName);

TEST(HostileClients, MalformedBodyEndsWithFinEveryTime) {
    Service service;
    ::mkdir((service.workDir() + "/static").c_str(), 0755);
    writeFile(service.workDir() + "/static/a.txt", "hello\n");
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE(attempt);
        RawConnection connection;
        // The bytes after the bad chunk are still unread when the service gives up on it.
        ASSERT_TRUE(connection.send(kChunkedPost + "zz\r\n" + std::string(64 * kKiB, 'x')));
        const HttpResponse answer = connection.readResponse();
        EXPECT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.body, "hello\n");
        const Ending ending = endingOf(connection);
        EXPECT_EQ(ending, Ending::fin) << describe(ending);
    }
}

// Lays out static/big.bin of `size` bytes of the alphabet over and over; its content.
std::string writeBigFile(const Service& service, std::size_t size) {
    ::mkdir((service.workDir() + "/static").c_str(), 0755);
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
    writeFile(service.workDir() + "/static/big.bin", content);
    return content;
}

// Reads the answer: a 200 with all of `content`, then the service's orderly close.
void expectWholeFileThenFin(RawConnection& connection, const std::string& content) {
    const HttpResponse answer = connection.readResponse();
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body.size(), content.size());
    EXPECT_TRUE(answer.body == content);
    const Ending ending = endingOf(connection);
    EXPECT_EQ(ending, Ending::fin) << describe(ending);
}

TEST(HostileClients, ClosingResponseArrivesWholeThoughMoreInputWaits) {
    Service service;
    const std::string content = writeBigFile(service, 8 * kMiB);
    RawConnection connection;
    // The bytes behind the request are never read by the service: closing the socket with
    // them unread would make the kernel reset the connection and cut the body.
    ASSERT_TRUE(
        connection.send("GET /static/big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" +
                        std::string(64 * kKiB, 'x')));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    expectWholeFileThenFin(connection, content);
}

// A reply that closes the connection while the request's body is still to come: the body
// arrives after the service has written the whole reply, most of it still queued for a
// client that reads slowly. Closing then would make the kernel answer the body with a reset
// and drop what is queued; the service reads and drops the body until the client is done.
TEST(HostileClients, ClosingResponseArrivesWholeThoughTheBodyComesAfterIt) {
    Service service;
    const std::string content = writeBigFile(service, 64 * kKiB);
    RawConnection connection;
    const int small = 4096;
    ::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(
        connection.send("POST /static/big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                        "Content-Length: 65536\r\n\r\n"));
    // Time for the service to write the reply into its socket and be done with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(connection.send(std::string(64 * kKiB, 'x')));
    expectWholeFileThenFin(connection, content);
}

// The page's worst moments for a hostile client: a query of 1 MiB held while the page runs,
// with the longest identifier file the page reads (whose QR code cannot be made) or with the
// longest payload a QR code holds (version 40, its image and compressor). Each within what a
// page request may hold, answered, and the connection kept.
TEST(HostileClients, PageRequestsWithTheLongestQueryAndIdentifierStayWithinTheirBound) {
    struct PageRow {
        const char* name;
        std::string identifier;
        unsigned status;
    };
    const PageRow rows[] = {
        {"the longest identifier file", std::string(http::kMaxIdentifierFileBytes, 'i'), 500},
        {"the longest payload a QR code holds", std::string(2331 - 24, 'q'), 200},
    };
    const std::string query(kMiB - 64, 'x');
    for (const PageRow& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile("/etc/.velmora-id", row.identifier);
        Service service;
        ASSERT_TRUE(service.waitUntilIdle());
        service.resetPeakResidentSize();
        const std::size_t before = service.statusKib("VmRSS");
        RawConnection connection;
        ASSERT_TRUE(connection.isOpen());
        ASSERT_TRUE(connection.send("GET /?" + query + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        const HttpResponse answer = connection.readResponse();
        EXPECT_TRUE(answer.complete);
        EXPECT_EQ(answer.status, row.status) << answer.body.substr(0, 200);
        const std::size_t peak = service.statusKib("VmHWM");
        std::printf("%-40s peak RSS %6zu KiB, %+6ld KiB over idle\n", row.name, peak,
                    static_cast<long>(peak) - static_cast<long>(before));
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LE(peak, before + http::kMostPerPageRequestBytes / kKiB);
#endif
        EXPECT_EQ(service.stderrText(), "");
    }
}

}  // namespace
}  // namespace qrlabel::testing
