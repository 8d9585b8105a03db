// Requests that break HTTP/1.1's message syntax, sent to the real service: each is answered
// as HTTP requires (rejected with 400, 431 or 505, or served), a rejected one closes its
// connection without letting bytes after it pass as a request, and the service goes on.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"

namespace qrlabel::testing {
namespace {

// Rows near the header limit are sized from this, so those expecting 200 and those expecting 431
// move together when it changes.
constexpr std::size_t kMiB = 1024 * 1024;
// Bytes the service may accept past 1 MiB before it has to refuse. Rows expecting 431 are
// therefore built beyond 1 MiB plus this slack; no row tests a size inside the slack.
constexpr std::size_t kHeaderSlack = 4096;

// A request for /static/a.txt with `headers` (each line ending in CRLF).
std::string withHeaders(const std::string& headers, const std::string& body = "") {
    // The empty line after `headers` ends the block, so `body` is sent exactly as given and
    // nothing here makes it match the framing headers. One Host line is already present: passing
    // "Host: y\r\n" is what produces the two-Host row.
    return "POST /static/a.txt HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n" + body;
}

// A header block of exactly `size` bytes, its final empty line included, made of fields of
// 8 KiB at most.
std::string headerBlockOf(std::size_t size) {
    // The request line and Host take 37 bytes (28 + 9), which count towards `size` like the rest.
    std::string block = "GET /static/a.txt HTTP/1.1\r\nHost: x\r\n";
    // One filler line is 8,204 bytes: 10 for the name, 8,192 letters and 2 for CRLF.
    const std::string field = "X-Filler: " + std::string(8 * 1024, 'f') + "\r\n";
    while (block.size() + field.size() + 2 < size) block += field;
    // The 12 covers the 8 bytes of "X-Last: " and the two CRLFs. For kMiB - 16 = 1,048,560, the
    // loop adds 127 fillers and leaves 6,615 bytes, so 6,603 letters bring the block to its exact
    // size. The subtraction is unsigned: a new size must leave at least 12 bytes here.
    block += "X-Last: " + std::string(size - block.size() - 12, 'l') + "\r\n\r\n";
    return block;
}

// One case of the table. The rows are initialised by position, so the order of these fields must
// match them.
struct Row {
    // Shown through SCOPED_TRACE, so a failed check can be traced to its row.
    const char* name;
    // A std::string rather than a C string, because some rows carry a NUL byte, where a C string
    // would end.
    std::string request;
    // Several entries mean that either answer passes. With a malformed chunked body, for instance,
    // 200 is accepted as well as 400, since the header block itself is valid.
    std::vector<unsigned> allowed;  // the statuses HTTP allows as the answer
    // Matters only for answers below 400, because a rejection has to close in any case. A bad
    // chunk size answered with 200 must still close: the end of that body cannot be found, so
    // neither can the next request.
    bool mustClose;                 // a served request must close the connection, too
};

// Sent behind each row's request. It is valid and does not ask for a close, so it gets an answer
// exactly when the service still reads requests from that connection.
const std::string kNext = "GET /static/a.txt HTTP/1.1\r\nHost: x\r\n\r\n";

// Each row is checked twice: on its own connection, for the answer and for what happens to the
// bytes behind it, and then through a new connection.
TEST(FaultMalformedRequests, EachIsAnsweredAsHttpRequiresAndTheServiceGoesOn) {
    // All rows share one service, so damage done by one request can also show in the rows after
    // it.
    Service service;
    ::mkdir((service.workDir() + "/static").c_str(), 0755);
    // The six bytes of this file are the body that later checks compare, so a 200 with other
    // content does not pass.
    writeFile(service.workDir() + "/static/a.txt", "hello\n");

    // The array takes its length from the list, so a row can be added without changing a count.
    // All requests, including those over 1 MiB, are built before the first is sent.
    const Row rows[] = {
        {"Content-Length and Transfer-Encoding together",
         withHeaders("Content-Length: 4\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"),
         {400, 200},
         true},
        {"two different Content-Length values",
         withHeaders("Content-Length: 1\r\nContent-Length: 2\r\n", "ab"),
         {400},
         true},
        {"a Content-Length list of different values",
         withHeaders("Content-Length: 1, 2\r\n", "ab"),
         {400},
         true},
        {"Content-Length past 2^64",
         withHeaders("Content-Length: 99999999999999999999999\r\n"),
         {400},
         true},
        {"negative Content-Length", withHeaders("Content-Length: -1\r\n"), {400}, true},
        {"Content-Length with a sign", withHeaders("Content-Length: +1\r\n", "a"), {400}, true},
        {"Transfer-Encoding that does not end in chunked",
         withHeaders("Transfer-Encoding: gzip\r\n", "abc"),
         {400},
         true},
        {"chunk size that is not hex",
         withHeaders("Transfer-Encoding: chunked\r\n", "zz\r\nab\r\n0\r\n\r\n"),
         {400, 200},
         true},
        {"chunk size past 2^64",
         withHeaders("Transfer-Encoding: chunked\r\n", "fffffffffffffffffffff\r\nab\r\n0\r\n\r\n"),
         {400, 200},
         true},
        {"negative chunk size",
         withHeaders("Transfer-Encoding: chunked\r\n", "-1\r\nab\r\n0\r\n\r\n"),
         {400, 200},
         true},
        {"chunk longer than its size",
         withHeaders("Transfer-Encoding: chunked\r\n", "1\r\nabc\r\n0\r\n\r\n"),
         {400, 200},
         true},
        {"obs-fold", withHeaders("X-Folded: a\r\n b\r\n"), {400}, true},
        {"NUL in a header value", withHeaders(std::string("X-Nul: a\0b\r\n", 10)), {400}, true},
        {"NUL in a header name", withHeaders(std::string("X-N\0l: ab\r\n", 11)), {400}, true},
        {"control byte in a header value",
         withHeaders("X-Ctl: a\x01"
                     "b\r\n"),
         {400, 200},
         false},
        {"control byte in a header name", withHeaders("X-C\x01l: ab\r\n"), {400}, true},
        {"bare CR in a header value", withHeaders("X-Cr: a\rb\r\n"), {400}, true},
        {"space between name and colon", withHeaders("X-Space : a\r\n"), {400}, true},
        {"header line without a colon", withHeaders("X-NoColon\r\n"), {400}, true},
        {"empty header name", withHeaders(": value\r\n"), {400}, true},
        {"request line without a version", "GET /static/a.txt\r\n\r\n", {400}, true},
        {"HTTP/0.9 simple request", "GET /static/a.txt\r\n", {400}, true},
        {"unknown major version", "GET /static/a.txt HTTP/3.0\r\nHost: x\r\n\r\n", {505}, true},
        {"version that is not a version",
         "GET /static/a.txt HTTP/x.y\r\nHost: x\r\n\r\n",
         {400},
         true},
        {"CONNECT",
         "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n",
         {400, 405, 501},
         true},
        {"target without a slash", "GET static/a.txt HTTP/1.1\r\nHost: x\r\n\r\n", {400}, true},
        {"malformed escape in the target",
         "GET /static/%zz HTTP/1.1\r\nHost: x\r\n\r\n",
         {400},
         true},
        {"method with a separator in it",
         "GE(T /static/a.txt HTTP/1.1\r\nHost: x\r\n\r\n",
         {400},
         true},
        {"unknown method", "BREW /static/a.txt HTTP/1.1\r\nHost: x\r\n\r\n", {200}, false},
        {"long target (64 KiB)",
         "GET /static/a.txt?" + std::string(64 * 1024, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n",
         {200},
         false},
        {"long header value (60 KiB)",
         withHeaders("X-Long: " + std::string(60 * 1024, 'v') + "\r\n"),
         {200},
         false},
        // Any one field may take as much of the block as the block may take.
        {"header value over 64 KiB",
         withHeaders("X-Long: " + std::string(kMiB / 2, 'v') + "\r\n"),
         {200},
         false},
        {"header value of nearly 1 MiB",
         withHeaders("X-Long: " + std::string(kMiB, 'v') + "\r\n"),
         {200},
         false},
        {"HTTP/1.1 without Host", "GET /static/a.txt HTTP/1.1\r\n\r\n", {400}, true},
        {"two Host lines", withHeaders("Host: y\r\n"), {400}, true},
        {"Host value with a space", "GET /static/a.txt HTTP/1.1\r\nHost: a b\r\n\r\n", {400}, true},
        {"empty lines before the request line", "\r\n\r\n" + kNext, {200}, false},
        {"many header lines (20,000)",
         [] {
             // The names X-0 to X-19999 all differ. Together the lines take 228,890 bytes, far
             // below 1 MiB, so this row tests the number of fields and not the size of the block.
             std::string lines;
             for (int i = 0; i < 20000; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
             return withHeaders(lines);
         }(),
         {200},
         false},
        {"header block just under 1 MiB", headerBlockOf(kMiB - 16), {200}, false},
        {"header block just over 1 MiB and its slack",
         headerBlockOf(kMiB + kHeaderSlack + 16),
         {431},
         true},
        {"request line over 1 MiB",
         "GET /" + std::string(kMiB + kHeaderSlack, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
         {431},
         true},
    };
    // Failures inside are EXPECTs, so one bad row does not keep the remaining rows from running.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // The enclosing block closes this connection before the fresh request below is made.
            RawConnection connection;
            // Both requests go out before anything is read, so the bytes behind the first are
            // there to be misread as a request if the service loses its place.
            connection.send(row.request + kNext);  // may fail once the service has answered
            // Takes one response only. Bytes received beyond it stay in the connection for the
            // checks below.
            const HttpResponse answer = connection.readResponse();
            EXPECT_TRUE(answer.complete);
            // When this fails, the status is printed; 0 there can mean that no header block was
            // received.
            EXPECT_TRUE(std::find(row.allowed.begin(), row.allowed.end(), answer.status) !=
                        row.allowed.end())
                << "status " << answer.status;
            // A rejected request closes the connection.
            if (row.mustClose || answer.status >= 400) {
                // The bytes after the request are not served as a request of their own.
                EXPECT_TRUE(connection.closedByPeer(std::chrono::seconds(10)));
                // Runs after closedByPeer(), which keeps what it reads. An empty string therefore
                // shows that nothing followed the answer, neither in the same read nor up to the
                // close.
                EXPECT_EQ(connection.readUntilClosed(), "");
            } else {
                // A served request must leave the connection usable. This second answer is right
                // only if the service found the exact end of the first request.
                const HttpResponse next = connection.readResponse();
                EXPECT_EQ(next.status, 200u);
                EXPECT_EQ(next.body, "hello\n");
            }
        }
        // The next connection is served.
        const HttpResponse fresh = httpGet("/static/a.txt");
        // httpGet() opens a connection of its own, so this holds whether the row's connection was
        // kept or closed.
        EXPECT_EQ(fresh.status, 200u);
        EXPECT_EQ(fresh.body, "hello\n");
    }
    // A zero wait only asks whether the process has ended by now; no value means that it is still
    // running.
    EXPECT_FALSE(service.waitForExit(std::chrono::milliseconds(0)).has_value());
    // Looks for this one word, so other lines on standard error are tolerated. It catches a panic
    // that the process survived, which the check above would miss.
    EXPECT_EQ(service.stderrText().find("panic"), std::string::npos) << service.stderrText();
}

}  // namespace
}  // namespace qrlabel::testing
