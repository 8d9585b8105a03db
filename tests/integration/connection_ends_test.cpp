// How a connection begins and ends at the edges of the memory budget, against the real
// service: a connection comes to the service with its request, so that one whose request
// comes late is not taken for idle and closed while others wait; and a connection that ends
// after its reply stays the service's until the client has it, instead of leaving the reply
// to the kernel, which resets such sockets past its own bound.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"

namespace qrlabel::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kKiB = 1024;

// Waits up to 5 s for the service's descriptors to come to `want`; their count then.
int descriptorsWhenSettled(const Service& service, int want) {
    for (int waited = 0; waited < 250 && service.openDescriptorCount() != want; ++waited)
        std::this_thread::sleep_for(20ms);
    return service.openDescriptorCount();
}

TEST(ConnectionEnds, AClosingConnectionIsKeptUntilTheClientHasItsReply) {
    Service service;
    ::mkdir((service.workDir() + "/static").c_str(), 0755);
    const std::string body(12 * kKiB, 'r');
    writeFile(service.workDir() + "/static/r.bin", body);
    ASSERT_TRUE(service.waitUntilIdle());
    const int idle = service.openDescriptorCount();

    // A client whose window takes a few KiB: most of the reply stays in the service's
    // sending queue until the client reads.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 2048;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kServicePort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string request =
        "GET /static/r.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(service.openDescriptorCount(), idle + 1) << "the reply was left to the kernel";

    std::string received;
    char buffer[4096];
    for (ssize_t n = 0; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        received.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << received.substr(0, 40);
    EXPECT_TRUE(received.ends_with("\r\n\r\n" + body));
    EXPECT_EQ(descriptorsWhenSettled(service, idle), idle);
}

TEST(ConnectionEnds, ARequestThatComesLateIsServedWhileTheBudgetIsFull) {
    // A 32 MiB device with 5 MiB available: the budget's floor, one connection at a time.
    giveMeminfo(32 * kKiB, 5 * kKiB);
    Service service;
    ::mkdir((service.workDir() + "/static").c_str(), 0755);
    writeFile(service.workDir() + "/static/a.txt", "hello\n");
    ASSERT_TRUE(service.waitUntilIdle());
    const std::string request =
        "GET /static/a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

    // The first client's request comes a while after its connection, as over a slow link or
    // after a dropped segment; a second client asks at once and waits behind it. Were the
    // first taken before its request, it would be the idle one closed to make room.
    RawConnection late;
    ASSERT_TRUE(late.isOpen());
    std::this_thread::sleep_for(50ms);
    RawConnection prompt;
    ASSERT_TRUE(prompt.send(request));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(late.send(request));
    for (RawConnection* client : {&prompt, &late}) {
        const HttpResponse response = client->readResponse();
        EXPECT_EQ(response.status, 200u) << (client == &late ? "late" : "prompt");
        EXPECT_EQ(response.body, "hello\n");
    }
}

}  // namespace
}  // namespace qrlabel::testing
