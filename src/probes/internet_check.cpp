#include "probes/internet_check.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "probes/icmp_echo.hpp"
#include "probes/ping_target.hpp"
#include "sys/unique_fd.hpp"

namespace qrlabel::probes {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReplyTimeout = std::chrono::seconds(2);
constexpr std::size_t kReplyBufferSize = 1500;

// Waits for `fd` to become readable until `deadline`. A signal only interrupts poll(); the
// time left is computed afresh each round, so interruptions never stretch the wait.
bool waitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(leftMs));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// checkInternetConnection towards `destination` (network byte order).
bool checkInternetConnectionTo(in_addr destination) {
    const sys::UniqueFd conn(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!conn) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(conn.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return false;

    const auto identifier = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
    const auto request = buildEchoRequest(identifier);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr = destination;
    if (::sendto(conn.get(), request.data(), request.size(), 0,
                 reinterpret_cast<const sockaddr*>(&remote), sizeof remote) < 0)
        return false;
    const Clock::time_point deadline = Clock::now() + kReplyTimeout;

    std::array<std::uint8_t, kReplyBufferSize> reply;
    for (;;) {
        if (!waitReadable(conn.get(), deadline)) return false;
        // Non-blocking: readiness was just reported, and a receive must never outlast the
        // deadline. Only a spurious wake-up (nothing queued after all) goes back to waiting.
        const ssize_t received = ::recv(conn.get(), reply.data(), reply.size(), MSG_DONTWAIT);
        if (received >= 0) {
            return isEchoReplyDatagram(
                std::span<const std::uint8_t>(reply.data(), static_cast<std::size_t>(received)));
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    }
}

}  // namespace

bool checkInternetConnection() {
    in_addr target{};
    if (::inet_pton(AF_INET, kPingTarget, &target) != 1) return false;
    return checkInternetConnectionTo(target);
}

}  // namespace qrlabel::probes
