// Clients that send their requests a byte a second against the real service: there is no
// time limit, so they wait as long as they take, and every other client is served meanwhile.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "sandbox.hpp"
#include "service.hpp"

namespace qrlabel::testing {
namespace {

constexpr int kSlowClients = 20;
constexpr int kSlowBytes = 10; // sent a second apart before the rest of the request
constexpr int kFreshRequests = 10;

TEST(FaultSlowClients, ByteASecondClientsDoNotDelayOthers) {
    writeFile("/etc/.velmora-id", "SLOW-0001\n");
    addReachableInternet();
    Service service;
    ::mkdir((service.workDir() + "/static").c_str(), 0755);
    writeFile(service.workDir() + "/static/a.txt", "hello\n");

    const std::string slowRequest = "GET /static/a.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < kSlowClients; ++i) slow.push_back(std::make_unique<RawConnection>());

    // The slow clients drip their first bytes; the fresh requests run meanwhile.
    std::atomic<int> slowBytesSent{0};
    std::thread dripper([&] {
        for (int byte = 0; byte < kSlowBytes; ++byte) {
            for (auto& connection : slow)
                connection->send(slowRequest.substr(static_cast<std::size_t>(byte), 1));
            slowBytesSent = byte + 1;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    while (slowBytesSent == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < kFreshRequests; ++i) {
        SCOPED_TRACE("fresh request " + std::to_string(i));
        const HttpResponse response = i % 2 == 0 ? httpGet("/") : httpGet("/static/a.txt");
        EXPECT_TRUE(response.complete);
        EXPECT_EQ(response.status, 200u);
    }
    // All of them answered before the slow clients were done with their request lines.
    EXPECT_LT(slowBytesSent.load(), kSlowBytes);
    dripper.join();

    // The slow clients are served in turn once their requests are complete.
    for (auto& connection : slow)
        ASSERT_TRUE(connection->send(slowRequest.substr(static_cast<std::size_t>(kSlowBytes))));
    for (int i = 0; i < kSlowClients; ++i) {
        SCOPED_TRACE("slow client " + std::to_string(i));
        const HttpResponse response = slow[static_cast<std::size_t>(i)]->readResponse();
        EXPECT_EQ(response.status, 200u);
        EXPECT_EQ(response.body, "hello\n");
    }
}

}  // namespace
}  // namespace qrlabel::testing
