#include "server/idle_connections.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

namespace qrlabel::server {
namespace {

using Clock = std::chrono::steady_clock;

// One end of a connected pair stands for a connection's socket; the other is its client.
struct Pair {
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    ~Pair() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    // Whether the connection's end reads the end of its input now (its reading side shut).
    bool readingShut() const {
        char byte = 0;
        return ::recv(ends[0], &byte, 1, MSG_DONTWAIT) == 0;
    }
    int ends[2] = {-1, -1};
};

TEST(IdleConnections, ClosesTheLongestIdleFirstEachOnceAndNoneTooYoung) {
    int woken = 0;
    IdleConnections idle([&] { ++woken; });
    Pair first, second, busy;
    const Clock::time_point start = Clock::now();
    auto firstWait = std::make_unique<IdleConnections::Waiting>(&idle, first.ends[0]);
    auto secondWait = std::make_unique<IdleConnections::Waiting>(&idle, second.ends[0]);
    EXPECT_EQ(woken, 2) << "each wait tells the listener";
    EXPECT_EQ(idle.count(), 2u);

    // Younger than the grace: none is asked, and the answer says when to look again.
    EXPECT_LE(idle.closeLongestIdle(start),
              start + IdleConnections::kGrace + std::chrono::seconds(1));
    EXPECT_FALSE(firstWait->asked());

    const Clock::time_point later = start + std::chrono::seconds(10);
    EXPECT_EQ(idle.closeLongestIdle(later), Clock::time_point::max());
    EXPECT_TRUE(firstWait->asked());
    EXPECT_FALSE(secondWait->asked());
    EXPECT_TRUE(first.readingShut());
    EXPECT_FALSE(second.readingShut());
    idle.closeLongestIdle(later);
    EXPECT_TRUE(secondWait->asked());
    // Both asked: nothing more to ask.
    EXPECT_EQ(idle.closeLongestIdle(later), Clock::time_point::max());

    // A connection whose client has sent bytes is not idle, whatever its wait.
    {
        IdleConnections::Waiting busyWait(&idle, busy.ends[0]);
        ASSERT_EQ(::send(busy.ends[1], "G", 1, 0), 1);
        idle.closeLongestIdle(later);
        EXPECT_FALSE(busyWait.asked());
        EXPECT_EQ(idle.count(), 3u);
    }
    // Ending a wait takes it off the list.
    firstWait.reset();
    secondWait.reset();
    EXPECT_EQ(idle.count(), 0u);
}

TEST(IdleConnections, WithoutARegistryNothingIsRecorded) {
    Pair pair;
    IdleConnections::Waiting waiting(nullptr, pair.ends[0]);
    EXPECT_FALSE(waiting.asked());
}

}  // namespace
}  // namespace qrlabel::server
