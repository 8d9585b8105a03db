// Many page requests at once against the real service, and what the service holds after
// them: every request answered with the complete page, no descriptor, thread or memory kept.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"

namespace qrlabel::testing {
namespace {

constexpr int kConcurrentRequests = 500;
constexpr auto kGenerousWait = std::chrono::seconds(120);

constexpr const char* kPageRequest =
    "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

TEST(LoadPage, FiveHundredConcurrentPageRequestsAllGetTheCompletePage) {
    // Every request holds a connection and a raw socket on each side: raise the descriptor
    // limit, which the service inherits.
    const rlimit limit{8192, 8192};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    writeFile("/etc/.velmora-id", "LOAD-0001\n");
    addReachableInternet();
    Service service;
    ASSERT_TRUE(service.waitUntilIdle());
    const int threadsIdle = service.threadCount();

    // The page alone, and what an idle service holds after serving it.
    const HttpResponse alone = httpGet("/");
    ASSERT_TRUE(alone.complete);
    ASSERT_EQ(alone.status, 200u);
    ASSERT_NE(alone.body.find("已连接"), std::string::npos) << "the ping target must answer";
    ASSERT_NE(alone.body.find("</html>"), std::string::npos);
    ASSERT_TRUE(service.waitUntilIdle());
    ASSERT_EQ(service.threadCount(), threadsIdle);
    const int descriptorsBefore = service.openDescriptorCount();

    // All connections open and all requests sent before any answer is read, so the service
    // works on all of them at once.
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < kConcurrentRequests; ++i) {
        connections.push_back(std::make_unique<RawConnection>(kServicePort, kGenerousWait));
        ASSERT_TRUE(connections.back()->isOpen()) << "connection " << i;
        ASSERT_TRUE(connections.back()->send(kPageRequest)) << "connection " << i;
    }
    int identical = 0;
    for (int i = 0; i < kConcurrentRequests; ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        const HttpResponse response = connections[static_cast<std::size_t>(i)]->readResponse();
        EXPECT_TRUE(response.complete);
        EXPECT_EQ(response.status, 200u);
        if (response.body == alone.body) ++identical;
    }
    // The page depends only on the device, which did not change.
    EXPECT_EQ(identical, kConcurrentRequests);
    connections.clear();

    // Every connection's thread, socket and file is gone once the clients are.
    EXPECT_TRUE(service.waitForThreadsAtMost(threadsIdle, kGenerousWait));
    EXPECT_EQ(service.threadCount(), threadsIdle);
    EXPECT_EQ(service.openDescriptorCount(), descriptorsBefore);
    // (Nothing to check outside the AddressSanitizer build.)
    EXPECT_NE(service.checkLeaks(), std::optional<bool>(true)) << service.stderrText();
    EXPECT_EQ(httpGet("/").body, alone.body);
}

}  // namespace
}  // namespace qrlabel::testing
