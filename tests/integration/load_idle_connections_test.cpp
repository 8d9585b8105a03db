// Thousands of idle connections held open against the real service: each holds a thread and
// a descriptor there, there is no limit on their number and no time limit, and a fresh
// request is still served while they wait.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"

namespace qrlabel::testing {
namespace {

constexpr int kIdleConnections = 5000;
constexpr auto kGenerousWait = std::chrono::seconds(120);

TEST(LoadIdleConnections, FiveThousandIdleConnectionsDoNotKeepAFreshRequestFromItsPage) {
    // The test and the service (which inherits the limit) each hold one descriptor per
    // connection.
    const rlimit limit{16384, 16384};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    writeFile("/etc/.velmora-id", "IDLE-0001\n");
    addReachableInternet();
    Service service;
    ASSERT_TRUE(service.waitUntilIdle());
    const int threadsIdle = service.threadCount();
    const int descriptorsIdle = service.openDescriptorCount();

    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < kIdleConnections; ++i) {
        idle.push_back(std::make_unique<RawConnection>(kServicePort, kGenerousWait));
        ASSERT_TRUE(idle.back()->isOpen()) << "connection " << i;
    }
    // Half of them sent part of a request and stopped, half sent nothing.
    for (int i = 0; i < kIdleConnections; i += 2)
        ASSERT_TRUE(idle[static_cast<std::size_t>(i)]->send("GET /static/ HTTP/1.1\r\nHo"));
    // Every one of them has been accepted and waits on a thread of its own.
    const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    while (service.threadCount() < threadsIdle + kIdleConnections &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(service.threadCount(), threadsIdle + kIdleConnections);
    EXPECT_GE(service.openDescriptorCount(), descriptorsIdle + kIdleConnections);

    const HttpResponse page = httpGet("/");
    EXPECT_TRUE(page.complete);
    EXPECT_EQ(page.status, 200u);
    EXPECT_NE(page.body.find("IDLE-0001"), std::string::npos);
    EXPECT_NE(page.body.find("</html>"), std::string::npos);

    // The waiting ones are still served when they go on.
    for (const std::size_t i :
         {std::size_t{0}, std::size_t{1}, std::size_t{kIdleConnections - 1}}) {
        SCOPED_TRACE("idle connection " + std::to_string(i));
        ASSERT_TRUE(idle[i]->send(i % 2 == 0 ? "st: x\r\n\r\n"
                                             : "GET /static/ HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_EQ(idle[i]->readResponse().status, 404u);  // the service has no `static`
    }

    idle.clear();
    EXPECT_TRUE(service.waitForThreadsAtMost(threadsIdle, kGenerousWait));
    EXPECT_EQ(service.openDescriptorCount(), descriptorsIdle);
    // (Nothing to check outside the AddressSanitizer build.)
    EXPECT_NE(service.checkLeaks(), std::optional<bool>(true)) << service.stderrText();
}

}  // namespace
}  // namespace qrlabel::testing
