// The service's life as a process: its start-up and fatal lines, its listening socket, and
// its resources after bad clients.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"

namespace qrlabel::testing {
namespace {

// Runs the real service as a process and judges it from outside: by its output, exit status,
// sockets, and counts of descriptors and threads. Each test starts its own Service on the one
// fixed port, then talks to it through RawConnection, httpGet or a plain socket. The resource test
// takes its counts while the service is idle, and expectBackTo waits for them to return after the
// load. The start-up line is compared as the whole of standard output, so anything more printed
// there fails.
const std::string kStartupLine = "服务器启动，监听端口1243...\n";

TEST(HttpService, WritesTheStartupLineAndServes) {
    Service service;
    EXPECT_EQ(service.stdoutText(), kStartupLine);
    EXPECT_EQ(httpGet("/static").status, 301u);
    EXPECT_EQ(service.stderrText(), "");
}

TEST(HttpService, PortTakenEndsWithTheFatalLineAndStatus1) {
    // Close-on-exec keeps this socket out of the service's process, which is started while it is
    // open.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kServicePort);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // On Linux a listening socket keeps others from binding the port even if they set
    // SO_REUSEADDR.
    ASSERT_EQ(::listen(holder, 1), 0);

    Service::Options options;
    // The service never gets to listen here, so there is nothing to wait for.
    options.waitUntilListening = false;
    Service service(options);
    EXPECT_EQ(service.waitForExit(std::chrono::seconds(10)), 1);
    // The line is written before the port is bound, so it appears even though the start fails.
    EXPECT_EQ(service.stdoutText(), kStartupLine);
    const std::string stderrText = service.stderrText();
    EXPECT_TRUE(std::regex_match(
        stderrText, std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                               "服务器启动失败: listen tcp :1243: bind: address already in use\n")))
        << stderrText;
    ::close(holder);
}

TEST(HttpService, ListensOnIpv6AndIpv4) {
    Service service;
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(kServicePort);
    address.sin6_addr = in6addr_loopback;
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Asking for the close lets the recv below end even if the reply were shorter than its buffer.
    const std::string request = "GET /static HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; SIGPIPE would end
    // the whole test program.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    char reply[64] = {};
    // MSG_WAITALL waits for 63 bytes or the end of the stream, so a status line that arrives in
    // pieces is still read whole. The last byte of `reply` stays zero and ends the string.
    EXPECT_GT(::recv(fd, reply, sizeof reply - 1, MSG_WAITALL), 0);
    EXPECT_EQ(std::string(reply).substr(0, 12), "HTTP/1.1 301");
    ::close(fd);
    EXPECT_TRUE(canConnect(kServicePort));
}

// Waits (at most 5 s) until the service holds `descriptors` descriptors and `threads`
// threads again.
void expectBackTo(const Service& service, int descriptors, int threads) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Both counts must be right in the same pass; a descriptor may be closed before its thread
    // ends, or after.
    while (std::chrono::steady_clock::now() < deadline &&
           (service.openDescriptorCount() != descriptors || service.threadCount() != threads))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Read again after the loop, so that a timeout reports the counts that were wrong.
    EXPECT_EQ(service.openDescriptorCount(), descriptors);
    EXPECT_EQ(service.threadCount(), threads);
}

TEST(HttpService, BadClientsLeaveNoDescriptorOrThreadBehind) {
    Service service;
    // Idle, the service is its main thread alone (see idleThreadCount). Connections are
    // accepted in order, so once this request is answered the start-up probe's connection
    // has been accepted too; then both threads end.
    EXPECT_EQ(httpGet("/static").status, 301u);
    const int threads = Service::idleThreadCount();
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < settled && service.threadCount() != threads)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int descriptors = service.openDescriptorCount();
    const std::vector<std::string> requests = {
        "GARBAGE\r\n\r\n",
        "GET /a%zz HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\n",  // cut short
        "POST / HTTP/1.1\r\nContent-Length: 1000000\r\n\r\nabc",  // body cut short
        "GET / HTTP/1.1\r\nX: " + std::string(70000, 'x') + "\r\n\r\n",
        "GET /static/..%2f..%2f..%2fetc/passwd HTTP/1.1\r\n\r\n",
        std::string("GET /static/\0/x HTTP/1.1\r\n\r\n", 28),
        "\r\n\r\n\r\n",
        "",
    };
    for (int round = 0; round < 3; ++round) {
        for (const std::string& request : requests) {
            RawConnection connection;
            ASSERT_TRUE(connection.isOpen());
            connection.send(request);
        }
    }
    // Connections left open count while they are open, and not after.
    {
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawConnection>());
        EXPECT_TRUE(idle.back()->send("GET /static HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_EQ(idle.back()->readResponse().status, 301u);
        // Those that sent nothing come to the service a second or so after their handshake.
        for (int waited = 0; waited < 100 && service.threadCount() < threads + 20; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_GE(service.threadCount(), threads + 20);
    }
    expectBackTo(service, descriptors, threads);
    EXPECT_TRUE(canConnect(kServicePort));
}

TEST(HttpService, WaitsOutRunningOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtime needs descriptors of its own (it probes memory through a
    // pipe), so without any left it reports errors of its own making.
    GTEST_SKIP() << "not meaningful under sanitizers";
#endif
    Service::Options options;
    // Standard streams, the listener and four connections.
    options.wrapper = {"prlimit", "--nofile=8", "--"};
    Service service(options);
    std::vector<std::unique_ptr<RawConnection>> held;
    // The kernel completes connections before the service accepts them, so all six open although
    // it has descriptors for four; accepting a fifth then fails.
    for (int i = 0; i < 6; ++i) held.push_back(std::make_unique<RawConnection>());
    const std::string firstWait =  // as a regular expression
        "http: Accept error: accept tcp \\[::\\]:1243: accept4: too many open files; "
        "retrying in 5ms\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The wait doubles from 5 ms with each failure, so once the 40 ms line is there, those for 5,
    // 10 and 20 ms are as well.
    while (std::chrono::steady_clock::now() < deadline &&
           service.stderrText().find("retrying in 40ms") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string log = service.stderrText();
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex("(^|\n)[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " + firstWait)))
        << log;
    const std::size_t first = log.find("retrying in 5ms");
    const std::size_t second = log.find("retrying in 10ms");
    const std::size_t third = log.find("retrying in 20ms");
    // npos is the largest value, so a missing first or second line already fails a comparison. A
    // missing third would pass as the greatest position and needs its own check.
    EXPECT_TRUE(first < second && second < third && third != std::string::npos) << log;

    // Closing these lets the service free their descriptors, so its next try to accept can
    // succeed.
    held.clear();
    const HttpResponse response = httpGet("/static");
    EXPECT_EQ(response.status, 301u);
    // A zero wait only asks for the state now: no exit status means the process outlived the
    // shortage.
    EXPECT_EQ(service.waitForExit(std::chrono::milliseconds(0)), std::nullopt);
}

}  // namespace
}  // namespace qrlabel::testing
