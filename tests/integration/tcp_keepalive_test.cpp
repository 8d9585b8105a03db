// TCP keep-alive against the real service: a client on a remote host whose link goes down
// without a FIN or a reset (a phone leaving the Wi-Fi) is found by the kernel's probes, and
// its thread and descriptor are freed; an idle client that is still there is never cut.
// Test builds shorten the probe timing (QRLABEL_TCP_KEEPALIVE_SECONDS, 15 s in the service)
// and this namespace's probe count.

#include "server/tcp_keepalive.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "sandbox.hpp"
#include "service.hpp"
#include "sys/unique_fd.hpp"

namespace qrlabel::testing {
namespace {

using namespace std::chrono_literals;
using sys::UniqueFd;

constexpr const char* kServiceAddress = "10.77.0.1";
constexpr const char* kRemoteNs = "remote";
constexpr int kProbes = 2;
constexpr const char* kFileText = "keep-alive file\n";
constexpr const char* kRequest = "GET /static/a.txt HTTP/1.1\r\nHost: x\r\n\r\n";

// Idle time plus every probe the system sends before it gives up.
std::chrono::seconds timeToDetect() {
    return server::kKeepAliveIdle + kProbes * server::kKeepAliveInterval;
}

// The service with a file to serve, reachable at kServiceAddress from the namespace
// kRemoteNs over the veth pair eth0 / p-eth0, with kProbes unanswered probes ending a
// connection here.
struct RemoteSetup {
    RemoteSetup() {
        addPeerHost("eth0", std::string(kServiceAddress) + "/24", kRemoteNs, "10.77.0.2/24");
        writeFile("/proc/sys/net/ipv4/tcp_keepalive_probes", std::to_string(kProbes));
        ::mkdir((service.workDir() + "/static").c_str(), 0755);
        writeFile(service.workDir() + "/static/a.txt", kFileText);
        EXPECT_TRUE(service.waitUntilIdle());
        idleDescriptors = service.openDescriptorCount();
    }
    Service service;
    int idleDescriptors = 0;
};

// A TCP socket made inside network namespace `ns`, connected from there to
// kServiceAddress:1243; invalid when that failed.
UniqueFd connectFromNamespace(const std::string& ns) {
    const UniqueFd here(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    const UniqueFd there(::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
    if (!here || !there || ::setns(there.get(), CLONE_NEWNET) != 0) return {};
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::setns(here.get(), CLONE_NEWNET) != 0) std::abort();  // the test cannot go on
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1243);
    ::inet_pton(AF_INET, kServiceAddress, &address.sin_addr);
    if (!socket ||
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return socket;
}

// Sends kRequest on `socket` and reads until the file's text has come, for up to 10 s.
bool fetchFile(int socket) {
    const std::string request = kRequest;
    if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return false;
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (received.find(kFileText) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received.starts_with("HTTP/1.1 200 ");
}

// Whether `peer` (as the service's IPv6 socket sees it: a v4-mapped address) is `client`.
bool isPeer(const sockaddr_in6& peer, const sockaddr_in& client) {
    return peer.sin6_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&peer.sin6_addr) &&
           peer.sin6_port == client.sin_port &&
           std::memcmp(&peer.sin6_addr.s6_addr[12], &client.sin_addr, 4) == 0;
}

// A copy of the service's socket whose peer is the local end of `client`, through
// pidfd_getfd; invalid when there is none.
UniqueFd serviceSideOf(const Service& service, int client) {
    sockaddr_in clientAddress{};
    socklen_t size = sizeof clientAddress;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &size);
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, service.pid(), 0)));
    if (!pidfd) return {};
    for (int fd = 3; fd < 1024; ++fd) {
        UniqueFd copy(static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd.get(), fd, 0)));
        if (!copy) continue;
        sockaddr_in6 peer{};
        socklen_t peerSize = sizeof peer;
        if (::getpeername(copy.get(), reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 &&
            isPeer(peer, clientAddress))
            return copy;
    }
    return {};
}

// Waits up to 5 s until the service holds `want` descriptors (the one of a file just served
// is closed a moment after its last byte left); whether it came to that.
bool waitForDescriptors(const Service& service, int want) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (service.openDescriptorCount() != want) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string descriptorList(const Service& service) {
    return shOutput("ls -l /proc/" + std::to_string(service.pid()) + "/fd");
}

int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, level, name, &value, &size) != 0) return -1;
    return value;
}

TEST(TcpKeepAlive, AcceptedConnectionProbesWithTheServiceTimingAndTheSystemCount) {
    RemoteSetup setup;
    const UniqueFd client = connectFromNamespace(kRemoteNs);
    ASSERT_TRUE(client);
    ASSERT_TRUE(fetchFile(client.get()));
    const UniqueFd accepted = serviceSideOf(setup.service, client.get());
    ASSERT_TRUE(accepted) << "the service's socket for the client was not found";

    const struct {
        const char* name;
        int level;
        int option;
        int want;
    } rows[] = {
        {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
        {"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE,
         static_cast<int>(server::kKeepAliveIdle.count())},
        {"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL,
         static_cast<int>(server::kKeepAliveInterval.count())},
        // Not set by the service: the namespace's net.ipv4.tcp_keepalive_probes.
        {"TCP_KEEPCNT", IPPROTO_TCP, TCP_KEEPCNT, kProbes},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(intOption(accepted.get(), row.level, row.option), row.want);
    }
}

TEST(TcpKeepAlive, PeerWhoseLinkWentDownIsDroppedWithItsThreadAndDescriptor) {
    RemoteSetup setup;
    const UniqueFd client = connectFromNamespace(kRemoteNs);
    ASSERT_TRUE(client);
    ASSERT_TRUE(fetchFile(client.get()));
    ASSERT_EQ(setup.service.threadCount(), Service::idleThreadCount() + 1);
    ASSERT_TRUE(waitForDescriptors(setup.service, setup.idleDescriptors + 1))
        << descriptorList(setup.service);

    // The remote host vanishes: no FIN, no reset, nothing answers any more.
    shOk(std::string("ip -n ") + kRemoteNs + " link set p-eth0 down");

    const auto limit = 3 * timeToDetect() + 10s;
    EXPECT_TRUE(setup.service.waitForThreadsAtMost(Service::idleThreadCount(), limit))
        << "the connection's thread still runs " << limit.count() << " s later";
    EXPECT_TRUE(setup.service.waitUntilIdle(10s));
    EXPECT_TRUE(waitForDescriptors(setup.service, setup.idleDescriptors))
        << descriptorList(setup.service);
    EXPECT_EQ(setup.service.stderrText(), "");
}

TEST(TcpKeepAlive, IdleClientThatIsStillThereIsNeverCut) {
    RemoteSetup setup;
    const UniqueFd client = connectFromNamespace(kRemoteNs);
    ASSERT_TRUE(client);
    ASSERT_TRUE(fetchFile(client.get()));

    // Long enough for a vanished peer to be dropped twice over; this one answers the probes.
    std::this_thread::sleep_for(2 * timeToDetect() + 2s);
    EXPECT_EQ(setup.service.threadCount(), Service::idleThreadCount() + 1);
    EXPECT_TRUE(fetchFile(client.get())) << "the idle connection no longer serves";
    EXPECT_TRUE(waitForDescriptors(setup.service, setup.idleDescriptors + 1))
        << descriptorList(setup.service);
}

}  // namespace
}  // namespace qrlabel::testing
