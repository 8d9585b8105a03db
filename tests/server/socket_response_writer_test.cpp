#include "server/socket_response_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server/captured_stderr.hpp"
#include "server/keep_alive_rules.hpp"
#include "support/task_state.hpp"

namespace qrlabel::server {
namespace {

struct Exchange {
    std::string head;  // status line and headers, the Date value replaced by "D"
    std::string body;  // as sent, framing included
    // What finish() returned: whether the connection can carry another request.
    bool keepAlive = false;
    std::string date;  // the Date value as sent
};

// What the connection decides for a request of `method` and `version` whose Connection
// field is `connection`.
ReplyContext makeRequest(beast::http::verb method, unsigned version,
                         std::string_view connection = "") {
    ConnectionOptions options;
    addConnectionTokens(options, connection);
    // Versions are counted as Beast does: 11 is HTTP/1.1 and 10 is HTTP/1.0.
    return {version, method == beast::http::verb::head, keepsConnection(version, options, false)};
}

// Runs `handler` against a writer on one end of a socket pair; what the other end read.
Exchange runWriter(ReplyContext request, const std::function<void(SocketResponseWriter&)>& handler,
                   bool mustClose = false) {
    if (mustClose) request.keepsConnection = false;
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    Exchange result;
    {
        SocketResponseWriter writer(ends[0], request);
        handler(writer);
        result.keepAlive = writer.finish();
    }
    ::close(ends[0]);
    std::string raw;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(ends[1], chunk, sizeof chunk);
        if (n <= 0) break;
        raw.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(ends[1]);
    const std::size_t end = raw.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos) << raw;
    if (end == std::string::npos) return result;
    result.head = raw.substr(0, end + 4);
    result.body = raw.substr(end + 4);
    std::smatch date;
    if (std::regex_search(result.head, date, std::regex("Date: ([^\r]*)\r\n"))) {
        result.date = date[1];
        result.head.replace(static_cast<std::size_t>(date.position(1)),
                            static_cast<std::size_t>(date.length(1)), "D");
    }
    return result;
}

// The body as one single chunk followed by the last, empty chunk. The size is in hexadecimal: 2049
// bytes begin with "801" and 3000 with "bb8". It is not meant for an empty body, whose own size
// line would already end the stream.
std::string chunked(const std::string& body) {
    std::string out;
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return std::string(size) + body + "\r\n0\r\n\r\n";
}

TEST(SocketResponseWriter, FramesEachKindOfResponse) {
    const std::string big(3000, 'b');
    const std::string full(SocketResponseWriter::kBodyBufferSize, 'f');
    const std::string longLocation = "/static/?" + std::string(70000, 'q');
    const std::string names(10000, 'p');
    const std::string partsPath = "/x/../" + names + "/ /";  // cleaned and escaped as sent
    const std::string partsQuery(9000, 'q');
    struct Row {
        const char* name;
        ReplyContext request;
        std::function<void(SocketResponseWriter&)> handler;
        std::string head;
        std::string body;
        bool keepAlive;
    };
    const auto get11 = makeRequest(beast::http::verb::get, 11);
    const auto head11 = makeRequest(beast::http::verb::head, 11);
    const auto get10 = makeRequest(beast::http::verb::get, 10);
    const auto get10Keep = makeRequest(beast::http::verb::get, 10, "Keep-Alive");
    const Row rows[] = {
        {"short body gets a length", get11, [](auto& w) { w.write("hello"); },
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nDate: D\r\n\r\n", "hello", true},
        {"nothing written is an empty 200", get11, [](auto&) {},
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: D\r\n\r\n", "", true},
        {"a full buffer still gets a length", get11,
         [&](auto& w) {
             w.write(full.substr(0, 1000));
             w.write(full.substr(1000));
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 2048\r\nDate: D\r\n\r\n", full, true},
        {"overflowing the buffer goes chunked", get11,
         [&](auto& w) {
             w.write(full);
             w.write("x");
         },
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nDate: D\r\n\r\n", chunked(full + "x"),
         true},
        {"handler headers and status kept in order", get11,
         [](auto& w) {
             w.header().set(beast::http::field::content_type, "text/plain");
             w.header().set("X-Test", "a\r\nInjected: 1");
             w.writeHeader(beast::http::status::not_found);
             w.write("gone");
         },
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nX-Test: a  Injected: 1\r\n"
         "Content-Length: 4\r\nDate: D\r\n\r\n",
         "gone", true},
        {"a location longer than a header field may be, sent last", get11,
         [&](auto& w) {
             w.header().set(beast::http::field::location, "/replaced");
             w.setLocation(http::LocationParts{.lead = longLocation});
             w.header().set(beast::http::field::location, "/replaced/too");
             w.header().set(beast::http::field::content_type, "text/html");
             w.writeHeader(beast::http::status::moved_permanently);
             w.write(big);
         },
         "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html\r\n"
         "Transfer-Encoding: chunked\r\nDate: D\r\nLocation: " +
             longLocation + "\r\n\r\n",
         chunked(big), true},
        {"a location sent from its parts, as they are made", get11,
         [&](auto& w) {
             w.setLocation(http::LocationParts{
                 .lead = "a\r\n", .path = partsPath, .cleansPath = true, .query = partsQuery});
             w.writeHeader(beast::http::status::moved_permanently);
             w.write(big);
         },
         "HTTP/1.1 301 Moved Permanently\r\nTransfer-Encoding: chunked\r\nDate: D\r\nLocation: a  "
         "/" +
             names + "/%20/?" + partsQuery + "\r\n\r\n",
         chunked(big), true},
        {"parts that make no location send none", get11,
         [](auto& w) { w.setLocation(http::LocationParts{}); },
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: D\r\n\r\n", "", true},
        {"line ends in a location become spaces", get11,
         [](auto& w) { w.setLocation(http::LocationParts{.lead = "/a\r\nInjected: 1"}); },
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: D\r\nLocation: /a  Injected: 1\r\n\r\n", "",
         true},
        {"handler's own date stands", get11,
         [](auto& w) { w.header().set(beast::http::field::date, "yesterday"); },
         "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 0\r\n\r\n", "", true},
        {"client asks to close", makeRequest(beast::http::verb::get, 11, "close"),
         [](auto& w) { w.write("x"); },
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\nDate: D\r\n\r\n", "x",
         false},
        {"handler asks to close", get11,
         [](auto& w) { w.header().set(beast::http::field::connection, "close"); },
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\nDate: D\r\n\r\n", "", false},
        {"HTTP/1.0 closes by default", get10, [](auto& w) { w.write("x"); },
         "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nConnection: close\r\nDate: D\r\n\r\n", "x",
         false},
        {"HTTP/1.0 keep-alive when asked", get10Keep, [](auto& w) { w.write("x"); },
         "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nConnection: keep-alive\r\nDate: D\r\n\r\n", "x",
         true},
        {"HTTP/1.0 long body is unframed and closes", get10Keep, [&](auto& w) { w.write(big); },
         "HTTP/1.0 200 OK\r\nConnection: close\r\nDate: D\r\n\r\n", big, false},
        {"HEAD short body: length, no body", head11, [](auto& w) { w.write("hello"); },
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nDate: D\r\n\r\n", "", true},
        {"HEAD long body: no length, no body, still open", head11,
         [&](auto& w) {
             w.write(big);
             w.write(big);
         },
         "HTTP/1.1 200 OK\r\nDate: D\r\n\r\n", "", true},
        {"HEAD with nothing written has no length", head11, [](auto&) {},
         "HTTP/1.1 200 OK\r\nDate: D\r\n\r\n", "", true},
        {"304 has no body", get11,
         [](auto& w) {
             w.writeHeader(beast::http::status::not_modified);
             w.write("x");
         },
         "HTTP/1.1 304 Not Modified\r\nDate: D\r\n\r\n", "", true},
        {"204 has no body", get11, [](auto& w) { w.writeHeader(beast::http::status::no_content); },
         "HTTP/1.1 204 No Content\r\nDate: D\r\n\r\n", "", true},
        {"handler's length stands and cuts the excess", get11,
         [&](auto& w) {
             w.header().set(beast::http::field::content_length, "10");
             w.write(big);
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nDate: D\r\n\r\n", big.substr(0, 10), true},
        {"a body short of the handler's length closes", get11,
         [](auto& w) {
             w.header().set(beast::http::field::content_length, "10");
             w.write("abc");
         },
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nDate: D\r\n\r\n", "abc", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Exchange got = runWriter(row.request, row.handler);
        EXPECT_EQ(got.head, row.head);
        EXPECT_EQ(got.body, row.body);
        EXPECT_EQ(got.keepAlive, row.keepAlive);
    }
}

TEST(SocketResponseWriter, DateIsImfFixdateInGmt) {
    const Exchange got = runWriter(makeRequest(beast::http::verb::get, 11), [](auto&) {});
    EXPECT_TRUE(
        std::regex_match(got.date, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
                                              "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                              "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT")))
        << got.date;
}

TEST(SocketResponseWriter, ChunkedBodyOfManyWritesArrivesWhole) {
    std::string want;
    const Exchange got = runWriter(makeRequest(beast::http::verb::get, 11), [&](auto& w) {
        // The pieces grow from 100 to 1913 bytes, 50325 in all. Each is smaller than the buffer,
        // but together they overflow it many times, at points that do not match the ends of the
        // writes.
        for (int i = 0; i < 50; ++i) {
            // The letter changes with each piece, so a lost or swapped one shows in the
            // comparison.
            const std::string piece(static_cast<std::size_t>(100 + i * 37), char('a' + i % 26));
            want += piece;
            EXPECT_TRUE(w.write(piece));
        }
    });
    // De-chunk and compare.
    std::string body;
    // A view that moves through got.body, one chunk per round: size line, data, line end. No chunk
    // boundaries are assumed, only that the data joins up to what was written.
    std::string_view rest = got.body;
    for (;;) {
        const std::size_t eol = rest.find("\r\n");
        ASSERT_NE(eol, std::string_view::npos);
        const std::size_t size = std::stoul(std::string(rest.substr(0, eol)), nullptr, 16);
        rest.remove_prefix(eol + 2);
        if (size == 0) break;
        // Has to stop the test when it fails, because remove_prefix below must not go past the end
        // of the view.
        ASSERT_GE(rest.size(), size + 2);
        body.append(rest.substr(0, size));
        EXPECT_EQ(rest.substr(size, 2), "\r\n");
        rest.remove_prefix(size + 2);
    }
    // After the size line of the empty last chunk only the blank line that ends the trailers
    // remains.
    EXPECT_EQ(rest, "\r\n");
    EXPECT_EQ(body, want);
}

TEST(SocketResponseWriter, MustCloseSaysSo) {
    // HTTP/1.1 would keep this connection by default, so the close can come only from the last
    // argument, mustClose.
    const Exchange got = runWriter(
        makeRequest(beast::http::verb::post, 11), [](auto& w) { w.write("x"); }, true);
    EXPECT_NE(got.head.find("Connection: close\r\n"), std::string::npos);
    EXPECT_FALSE(got.keepAlive);
}

TEST(SocketResponseWriter, LateStatusIsIgnoredAndLoggedWithItsPlace) {
    CapturedStderr captured;
    const Exchange got = runWriter(makeRequest(beast::http::verb::get, 11), [](auto& w) {
        w.write("partial page");
        w.writeHeader(beast::http::status::internal_server_error);
        w.write(" and the error");
    });
    const std::string log = captured.take();
    EXPECT_EQ(got.head, "HTTP/1.1 200 OK\r\nContent-Length: 26\r\nDate: D\r\n\r\n");
    EXPECT_EQ(got.body, "partial page and the error");
    EXPECT_TRUE(std::regex_search(
        log, std::regex("^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} http: "
                        "a handler set status 500 after the reply's status 200 was fixed; "
                        "ignored, set in .*TestBody.* "
                        "\\(socket_response_writer_test.cpp:[0-9]+\\)\n$")))
        << log;
}

// A file that has no name once the constructor is done: it lives only as long as its descriptor,
// so nothing is left in /tmp even if a test fails.
class TempFile {
public:
    explicit TempFile(const std::string& content) {
        // A writable array, because mkstemp replaces the six X characters in place.
        char name[] = "/tmp/writer_test_XXXXXX";
        fd_ = ::mkstemp(name);
        ::unlink(name);
        EXPECT_EQ(::write(fd_, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
    }
    ~TempFile() { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

TEST(SocketResponseWriter, SendsFilesWithTheirFraming) {
    std::string content;
    for (int i = 0; i < 10000; ++i) content += static_cast<char>('0' + i % 10);
    const TempFile file(content);
    struct Row {
        const char* name;
        ReplyContext request;
        bool setLength;
        std::string head;
        std::string body;
    };
    const std::string part = content.substr(100, 5000);
    // Each row sends 5000 bytes from offset 100. The descriptor's own position is at the end of
    // the file after TempFile's write, so the data has to come from the offset given.
    const Row rows[] = {
        {"known length: straight from the file", makeRequest(beast::http::verb::get, 11), true,
         "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nDate: D\r\n\r\n", part},
        {"HEAD: headers only", makeRequest(beast::http::verb::head, 11), true,
         "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nDate: D\r\n\r\n", ""},
        {"no length: chunked like any body", makeRequest(beast::http::verb::get, 11), false,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nDate: D\r\n\r\n", ""},
        {"no length to HTTP/1.0: plain until close", makeRequest(beast::http::verb::get, 10), false,
         "HTTP/1.0 200 OK\r\nConnection: close\r\nDate: D\r\n\r\n", part},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Exchange got = runWriter(row.request, [&](SocketResponseWriter& w) {
            if (row.setLength) w.header().set(beast::http::field::content_length, "5000");
            // Reports success for HEAD too, although no file bytes are sent.
            EXPECT_TRUE(w.writeFile(file.fd(), 100, 5000));
        });
        EXPECT_EQ(got.head, row.head);
        // How the file is cut into chunks is left open, so the row's empty body is not compared.
        // The first 1000 bytes must arrive unbroken and the closing chunk must come last.
        if (row.head.find("chunked") != std::string::npos) {
            EXPECT_NE(got.body.find(part.substr(0, 1000)), std::string::npos);
            EXPECT_TRUE(got.body.ends_with("\r\n0\r\n\r\n"));
        } else {
            EXPECT_EQ(got.body, row.body);
        }
    }
}

// A body written in one piece under the handler's own length leaves with the headers in one
// send, whether it fits the buffer or not (the file server sends small files so). On a
// SOCK_SEQPACKET pair each send is one record, and a read takes one record whole.
TEST(SocketResponseWriter, SendsHeadAndABodyOfKnownLengthInOneSend) {
    for (const std::size_t size :
         {std::size_t{1}, SocketResponseWriter::kBodyBufferSize,
          SocketResponseWriter::kBodyBufferSize + 1, std::size_t{16 * 1024}}) {
        SCOPED_TRACE(size);
        const std::string body(size, 'b');
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        {
            SocketResponseWriter writer(ends[0], makeRequest(beast::http::verb::get, 11));
            writer.header().set(beast::http::field::content_length, std::to_string(size));
            EXPECT_TRUE(writer.write(body));
            EXPECT_TRUE(writer.finish());
        }
        ::close(ends[0]);
        std::vector<std::string> records;
        std::vector<char> record(64 * 1024);
        for (;;) {
            const ssize_t n = ::recv(ends[1], record.data(), record.size(), 0);
            if (n <= 0) break;
            records.emplace_back(record.data(), static_cast<std::size_t>(n));
        }
        ::close(ends[1]);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(records[0].starts_with(
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n"))
            << records[0].substr(0, 200);
        EXPECT_TRUE(records[0].ends_with("\r\n\r\n" + body));
    }
}

// Many files of /proc offer no splice, and some file systems none at all: sendfile() fails
// on them with EINVAL before it sends a byte, and the bytes go through user space instead.
// (environ, not cmdline: qemu-user, which runs the device build's tests, answers cmdline
// from a file of its own, which sendfile() reads.)
TEST(SocketResponseWriter, CopiesAFileThatSendfileCannotReadThroughUserSpace) {
    const int fd = ::open("/proc/self/environ", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string want(4096, '\0');
    const ssize_t got = ::pread(fd, want.data(), want.size(), 0);
    ASSERT_GT(got, 0);
    want.resize(static_cast<std::size_t>(got));
    {
        // The kernel refuses it here, so the test takes the copying path.
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        off_t at = 0;
        EXPECT_EQ(::sendfile(ends[0], fd, &at, want.size()), -1);
        EXPECT_EQ(errno, EINVAL);
        ::close(ends[0]);
        ::close(ends[1]);
    }
    const Exchange sent =
        runWriter(makeRequest(beast::http::verb::get, 11), [&](SocketResponseWriter& w) {
            w.header().set(beast::http::field::content_length, std::to_string(want.size()));
            EXPECT_TRUE(w.writeFile(fd, 0, want.size()));
        });
    ::close(fd);
    EXPECT_EQ(sent.body, want);
    EXPECT_TRUE(sent.keepAlive);
}

TEST(SocketResponseWriter, FileShorterThanItsLengthClosesTheConnection) {
    const TempFile file("short");
    const Exchange got =
        runWriter(makeRequest(beast::http::verb::get, 11), [&](SocketResponseWriter& w) {
            // The header promises 100 bytes but the file has 5. Those 5 are sent, writeFile
            // reports failure, and the connection closes because 95 bytes are owed.
            w.header().set(beast::http::field::content_length, "100");
            EXPECT_FALSE(w.writeFile(file.fd(), 0, 100));
        });
    EXPECT_EQ(got.body, "short");
    EXPECT_FALSE(got.keepAlive);
}

TEST(SocketResponseWriter, WritesFailOnceThePeerIsGone) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ::close(ends[1]);
    SocketResponseWriter writer(ends[0], makeRequest(beast::http::verb::get, 11));
    // Larger than the buffer, so the write has to reach the socket; a short text could just be
    // buffered and the closed peer go unnoticed. Sending to a closed peer also raises SIGPIPE
    // unless that is suppressed, and by default the signal ends the process.
    const std::string big(10000, 'x');
    EXPECT_FALSE(writer.write(big));
    // Four bytes would fit in the buffer, so the false here shows that the earlier failure is
    // remembered.
    EXPECT_FALSE(writer.write("more"));
    EXPECT_FALSE(writer.finish());
    ::close(ends[0]);
}

// A signal with a handler interrupts a send that is blocked on a full socket; one that has
// taken some bytes then returns their count, which is how the kernel stops a send short.
void ignoreTheSignal(int) {}

// The state of thread `tid` of this process ('S' while it sleeps in a blocked call).
char threadState(pid_t tid) {
    return testing::taskState("/proc/self/task/" + std::to_string(tid) + "/stat");
}

struct ShortSendRun {
    std::string raw;  // what the peer read
    int interruptions = 0;  // signals that found the writer blocked
};

// Runs `handler` against a writer on a socket with a small buffer, on a thread of its own,
// while this thread reads a little at a time and, whenever the writer is blocked sending,
// interrupts it with a signal first.
ShortSendRun runWithShortSends(ReplyContext request,
                               const std::function<void(SocketResponseWriter&)>& handler) {
    struct sigaction action {};
    action.sa_handler = ignoreTheSignal;  // no SA_RESTART
    struct sigaction previous {};
    EXPECT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const int small = 4096;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::atomic<pid_t> writerTid{0};
    std::atomic<bool> done{false};
    std::thread writerThread([&] {
        writerTid = ::gettid();
        {
            SocketResponseWriter writer(ends[0], request);
            handler(writer);
            writer.finish();
        }
        done = true;
        ::close(ends[0]);
    });
    // Should anything below throw, the writer's sends are made to fail and it is joined
    // before the exception leaves, which then reaches the test as a failure; a thread left
    // joinable would end the whole run with std::terminate and no word of what was thrown.
    struct JoinOnUnwind {
        std::thread& thread;
        int peer;
        ~JoinOnUnwind() {
            if (!thread.joinable()) return;
            ::shutdown(peer, SHUT_RDWR);
            thread.join();
        }
    } const joinOnUnwind{writerThread, ends[1]};
    while (writerTid == 0) std::this_thread::yield();
    ShortSendRun run;
    for (;;) {
        // Once the socket is full the writer stays blocked until we read.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!done && threadState(writerTid) != 'S' &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (!done && threadState(writerTid) == 'S') {
            ::pthread_kill(writerThread.native_handle(), SIGUSR1);
            ++run.interruptions;
        }
        pollfd p{ends[1], POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            ADD_FAILURE() << "nothing to read within 10 s after " << run.raw.size() << " bytes";
            ::shutdown(ends[1], SHUT_RDWR);  // so that the writer's sends fail and it ends
            break;
        }
        char chunk[3000];
        const ssize_t n = ::read(ends[1], chunk, sizeof chunk);
        if (n <= 0) break;
        run.raw.append(chunk, static_cast<std::size_t>(n));
    }
    writerThread.join();
    ::close(ends[1]);
    ::sigaction(SIGUSR1, &previous, nullptr);
    return run;
}

// Pieces that no repetition of one piece's start can leave unchanged.
std::string numberedPiece(std::size_t size, unsigned seed) {
    std::string out;
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        out.push_back(static_cast<char>('a' + (x >> 24) % 26));
    }
    return out;
}

TEST(SocketResponseWriter, SendsStoppedShortGoOnWhereTheKernelStopped) {
    const std::string first = numberedPiece(150'000, 1);
    const std::string second = numberedPiece(90'000, 2);
    const std::string location = "/" + numberedPiece(100'000, 3);
    struct Row {
        const char* name;
        ReplyContext request;
        std::function<void(SocketResponseWriter&)> handler;
        std::string want;  // everything the peer reads but the Date value
    };
    const auto hexSize = [](std::size_t size) {
        char text[32];
        std::snprintf(text, sizeof text, "%zx\r\n", size);
        return std::string(text);
    };
    const Row rows[] = {
        {"a chunked body of large writes", makeRequest(beast::http::verb::get, 11, "close"),
         [&](SocketResponseWriter& w) {
             w.write(first);
             w.write(second);
         },
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\nDate: D\r\n\r\n" +
             hexSize(first.size()) + first + "\r\n" + hexSize(second.size()) + second +
             "\r\n0\r\n\r\n"},
        {"a body of a known length", makeRequest(beast::http::verb::get, 11, "close"),
         [&](SocketResponseWriter& w) {
             w.header().set(beast::http::field::content_length,
                            std::to_string(first.size() + second.size()));
             w.write(first);
             w.write(second);
         },
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(first.size() + second.size()) +
             "\r\nConnection: close\r\nDate: D\r\n\r\n" + first + second},
        {"a long location", makeRequest(beast::http::verb::get, 11, "close"),
         [&](SocketResponseWriter& w) {
             w.setLocation(http::LocationParts{.lead = location});
             w.writeHeader(beast::http::status::moved_permanently);
         },
         "HTTP/1.1 301 Moved Permanently\r\nContent-Length: 0\r\nConnection: close\r\nDate: "
         "D\r\nLocation: " +
             location + "\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ShortSendRun run = runWithShortSends(row.request, row.handler);
        EXPECT_GE(run.interruptions, 3) << "the writer was seldom caught in a send";
        const std::string got =
            std::regex_replace(run.raw, std::regex("\r\nDate: [^\r]*\r\n"), "\r\nDate: D\r\n",
                               std::regex_constants::format_first_only);
        EXPECT_EQ(got.size(), row.want.size());
        EXPECT_TRUE(got == row.want) << got.substr(0, 200);
    }
}

}  // namespace
}  // namespace qrlabel::server
