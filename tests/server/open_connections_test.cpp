/*
 * Checks that closed() returns true just for the call that brings the shared count to zero, even
 * with threads opening and closing at once.
 */
#include "server/open_connections.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qrlabel::server {
namespace {

TEST(OpenConnections, OnlyTheEndOfTheLastOpenConnectionReportsIdle) {
    OpenConnections open;
    open.opened();  // held through the whole test
    std::atomic<int> idleReports{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                open.opened();
                // Expected never to count, because the connection opened first keeps the count at
                // 1 or more.
                if (open.closed()) ++idleReports;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(idleReports.load(), 0);
    EXPECT_EQ(open.count(), 1u);
    EXPECT_TRUE(open.closed());
    EXPECT_EQ(open.count(), 0u);
}

}  // namespace
}  // namespace qrlabel::server
