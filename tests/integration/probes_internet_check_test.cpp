// checkInternetConnection against a ping target (the test build's QRLABEL_PING_TARGET) that
// lives in a peer namespace; nothing leaves this test's own namespaces.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>

#include "probes/internet_check.hpp"
#include "sandbox.hpp"

namespace qrlabel::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

struct Outcome {
    bool isReachable;
    double seconds;
};

Outcome timeCheck() {
    const auto start = Clock::now();
    const bool isReachable = probes::checkInternetConnection();
    return {isReachable, Seconds(Clock::now() - start).count()};
}

// Removes CAP_NET_RAW from this process's effective, permitted and inheritable sets.
bool dropRawSocketCapability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const std::uint32_t bit = std::uint32_t{1} << (CAP_NET_RAW % 32);
    auto& word = data[CAP_NET_RAW / 32];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// timeCheck in a forked child that has given up CAP_NET_RAW; nothing if the child failed.
std::optional<Outcome> timeCheckWithoutRawSockets() {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (!dropRawSocketCapability()) ::_exit(3);
        const Outcome outcome = timeCheck();
        const bool written = ::write(fds[1], &outcome, sizeof outcome) == sizeof outcome;
        ::_exit(written ? 0 : 4);
    }
    ::close(fds[1]);
    Outcome outcome{};
    const bool isRead = child > 0 && ::read(fds[0], &outcome, sizeof outcome) == sizeof outcome;
    ::close(fds[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    if (!isRead || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return outcome;
}

TEST(InternetCheck, AnsweringTargetIsReachableWithoutWaitingForTheDeadline) {
    addReachableInternet();
    const Outcome outcome = timeCheck();
    EXPECT_TRUE(outcome.isReachable);
    EXPECT_LT(outcome.seconds, 1.5);
}

TEST(InternetCheck, NoRouteIsUnreachableAtOnce) {
    const Outcome outcome = timeCheck();
    EXPECT_FALSE(outcome.isReachable);
    EXPECT_LT(outcome.seconds, 1.0);
}

TEST(InternetCheck, SilentTargetIsUnreachableAfterTwoSeconds) {
    addReachableInternet();
    shOk("ip netns exec internet sysctl -q -w net.ipv4.icmp_echo_ignore_all=1");
    const Outcome outcome = timeCheck();
    EXPECT_FALSE(outcome.isReachable);
    EXPECT_GE(outcome.seconds, 1.5);
    EXPECT_LE(outcome.seconds, 3.5);
}

std::atomic<int> alarmsLeft{0};  // lock-free, so safe in a signal handler

void onAlarm(int) {
    if (alarmsLeft.fetch_sub(1) > 1) return;
    const itimerval stop{};
    ::setitimer(ITIMER_REAL, &stop, nullptr);
}

TEST(InternetCheck, SignalsDuringTheWaitNeitherStretchNorCutIt) {
    addReachableInternet();
    shOk("ip netns exec internet sysctl -q -w net.ipv4.icmp_echo_ignore_all=1");
    // A signal every 200 ms for 3 s, handled without SA_RESTART: each one interrupts the
    // wait. Waiting the full 2 s again after each would end after 5 s; giving up at the
    // first would end after 0.2 s.
    struct sigaction action {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
    alarmsLeft = 15;
    const itimerval every{{0, 200'000}, {0, 200'000}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);

    const Outcome outcome = timeCheck();
    const int alarmsDelivered = 15 - alarmsLeft.load();
    const itimerval stop{};
    ::setitimer(ITIMER_REAL, &stop, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);

    EXPECT_GE(alarmsDelivered, 5);
    EXPECT_FALSE(outcome.isReachable);
    EXPECT_GE(outcome.seconds, 1.5);
    EXPECT_LE(outcome.seconds, 3.5);
}

TEST(InternetCheck, DestinationUnreachableFromARouterIsUnreachableAtOnce) {
    // A router that forwards but has no route onwards answers with ICMP type 3.
    addPeerHost("eth0", "10.9.0.2/24", "router", "10.9.0.1/24");
    shOk("ip route add default via 10.9.0.1");
    shOk("ip netns exec router sysctl -q -w net.ipv4.ip_forward=1");
    const Outcome outcome = timeCheck();
    EXPECT_FALSE(outcome.isReachable);
    EXPECT_LT(outcome.seconds, 1.5);
}

TEST(InternetCheck, WithoutRawSocketCapabilityIsUnreachableAtOnce) {
    addReachableInternet();
    ASSERT_TRUE(timeCheck().isReachable) << "the same set-up answers with the capability";
    const std::optional<Outcome> outcome = timeCheckWithoutRawSockets();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->isReachable);
    EXPECT_LT(outcome->seconds, 1.0);
}

}  // namespace
}  // namespace qrlabel::testing
