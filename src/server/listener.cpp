#include "server/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include "log/dated_log.hpp"
#include "server/descriptor_limit.hpp"
#include "server/memory_budget.hpp"
#include "server/serving_state.hpp"
#include "server/tcp_keepalive.hpp"
#include "sys/errno_text.hpp"
#include "sys/read_file.hpp"
#include "sys/result.hpp"
#include "sys/unique_fd.hpp"

namespace qrlabel::server {

// Sorts accept errors by what a retry would achieve. The first group concerns a single connection
// attempt or its network, as Linux reports errors already pending on a new socket through accept,
// so the next call may well succeed.
AcceptFailure classifyAcceptError(int error) {
    switch (error) {
        case EINTR:
        case ECONNABORTED:
        case ENETDOWN:
        case EPROTO:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return AcceptFailure::retryNow;
        // Chiefly shortages of descriptors or memory: the waiting connection stays queued, so
        // retrying without a pause would spin.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case EAGAIN:
        case ETIMEDOUT:
            return AcceptFailure::retryAfterWait;
        default:
            return AcceptFailure::stop;
    }
}

// Doubles the wait up to a cap: 5, 10, 20 and so on to 640 ms, then 1000, as 1280 exceeds kMost.
// Zero means that no wait came before.
std::chrono::milliseconds nextAcceptDelay(std::chrono::milliseconds previous) {
    constexpr std::chrono::milliseconds kFirst{5};
    constexpr std::chrono::milliseconds kMost{1000};
    if (previous.count() <= 0) return kFirst;
    return std::min(previous * 2, kMost);
}

std::string formatDelay(std::chrono::milliseconds delay) {
    const auto ms = static_cast<long long>(delay.count());
    char text[32];
    if (ms < 1000) {
        std::snprintf(text, sizeof text, "%lldms", ms);
    } else {
        // Seconds with as many decimals as needed, like "1s" or "1.5s".
        std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms) / 1000.0);
        // For 1500 ms the text is "1.5 s"; removing its one space gives "1.5s".
        std::string withUnit(text);
        withUnit.erase(withUnit.find(' '), 1);
        return withUnit;
    }
    return text;
}

namespace {

struct ListenSocket {
    sys::UniqueFd fd;
    std::string address;  // for messages: "[::]:1243" or "0.0.0.0:1243"
};

// The third figure of tcp_rmem or tcp_wmem ("4096 131072 6291456"): the most the kernel tunes
// a socket's buffer to. Nothing when the file cannot tell.
std::optional<std::uint64_t> largestBufferSize(const char* path) {
    const sys::Result<std::string> text = sys::readFileUpTo(path, 256);
    if (!text) return std::nullopt;
    unsigned long long figures[3] = {};
    if (std::sscanf(text.value().c_str(), "%llu %llu %llu", &figures[0], &figures[1],
                    &figures[2]) != 3)
        return std::nullopt;
    return figures[2];
}

// The open, bound and listening socket, or "listen tcp :PORT: STEP: REASON".
sys::Result<ListenSocket> openListenSocket(std::uint16_t port, int backlog) {
    ListenSocket result;
    const auto fail = [port](const char* operation) {
        const int error = errno;
        return sys::Result<ListenSocket>::failure("listen tcp :" + std::to_string(port) + ": " +
                                                  operation + ": " + sys::describeErrno(error));
    };

    bool isIpv6 = true;
    result.fd.reset(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!result.fd && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
        isIpv6 = false;
        result.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    }
    if (!result.fd) return fail("socket");

    const int on = 1;
    const int off = 0;
    if (isIpv6 && ::setsockopt(result.fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
        return fail("setsockopt");
    if (::setsockopt(result.fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return fail("setsockopt");
    // Every connection, accepted or still in the backlog, takes these buffer sizes from the
    // listening socket: what the kernel holds for a client that sends without end, or reads
    // nothing, stays within what its admission counts (http/limits.hpp).
    // A system whose own bound is no larger keeps its sizes, which it may tune within it.
    for (const auto& [option, most, sysctl] :
         {std::tuple{SO_RCVBUF, http::kSocketReceiveBufferBytes, "/proc/sys/net/ipv4/tcp_rmem"},
          std::tuple{SO_SNDBUF, http::kSocketSendBufferBytes, "/proc/sys/net/ipv4/tcp_wmem"}}) {
        const std::optional<std::uint64_t> bound = largestBufferSize(sysctl);
        if (bound && *bound <= 2 * most) continue;
        const int size = static_cast<int>(most);
        if (::setsockopt(result.fd.get(), SOL_SOCKET, option, &size, sizeof size) != 0)
            return fail("setsockopt");
    }

    int bound = 0;
    if (isIpv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        bound =
            ::bind(result.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        result.address = "[::]:" + std::to_string(port);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        bound =
            ::bind(result.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        result.address = "0.0.0.0:" + std::to_string(port);
    }
    if (bound != 0) return fail("bind");
    if (::listen(result.fd.get(), backlog) != 0) return fail("listen");
    // A connection comes to accept with its first bytes (or, sending none, after a second):
    // one that the budget admits is never found idle before its request has arrived, also
    // when a full queue made the kernel drop the handshake's last ACK and the request comes
    // only with the client's retransmission. Meanwhile a silent client costs the kernel a
    // request socket, not a connection.
    const int deferSeconds = 1;
    if (::setsockopt(result.fd.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds,
                     sizeof deferSeconds) != 0)
        return fail("setsockopt");
    return sys::Result<ListenSocket>::success(std::move(result));
}

std::string describePeer(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        const std::string port = std::to_string(ntohs(v6.sin6_port));
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
            return std::string(text) + ":" + port;
        }
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        std::string peer = "[";
        peer.append(text).append("]:").append(port);
        return peer;
    }
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    return "unknown peer";
}

}  // namespace

std::string listenAndServe(std::uint16_t port, const http::Handler& handler,
                           std::function<void()> whenIdle) {
    const BudgetPlan plan = planBudget(readMemoryFigures());
    const std::size_t admittable = admittableConnections(plan.bytes);
    const sys::Result<ListenSocket> opened = openListenSocket(port, listenBacklog(admittable));
    if (!opened) return opened.error();
    const ListenSocket& listener = opened.value();
    if (!plan.warning.empty()) log::logLine(plan.warning);
    // Never freed: connection threads may still use it when this returns, which only
    // happens just before the process ends.
    auto* const serving = new ServingState(handler, std::move(whenIdle), kConnectionStackSize);
    // What the image writer keeps between pages is held for good: the rest is for
    // connections and their requests.
    requestBudget().configure(plan.bytes - http::kKeptCompressorsBytes, http::kGrowthReserveBytes,
                              http::kRequestReserveBytes);
    serving->budget = &requestBudget();
    raiseDescriptorLimit(descriptorsWanted(admittable));

    std::chrono::milliseconds delay{0};
    for (;;) {
        // Room is made only for a client that is there: an idle connection is never closed
        // for one that may come. New clients wait in the kernel's backlog while the budget
        // admits no one more.
        pollfd pending{listener.fd.get(), POLLIN, 0};
        if (::poll(&pending, 1, -1) < 0 && errno != EINTR) {
            const int error = errno;
            return "accept tcp " + listener.address + ": poll: " + sys::describeErrno(error);
        }
        admitOne(*serving);
        sockaddr_storage address{};
        socklen_t addressSize = sizeof address;
        sys::UniqueFd socket(::accept4(listener.fd.get(), reinterpret_cast<sockaddr*>(&address),
                                       &addressSize, SOCK_CLOEXEC));
        if (!socket) {
            const int error = errno;
            giveBackAdmission(*serving);
            const AcceptFailure failure = classifyAcceptError(error);
            if (failure == AcceptFailure::retryNow) continue;
            std::string text =
                "accept tcp " + listener.address + ": accept4: " + sys::describeErrno(error);
            if (failure == AcceptFailure::stop) return text;
            delay = nextAcceptDelay(delay);
            log::logLine("http: Accept error: " + text + "; retrying in " + formatDelay(delay));
            std::this_thread::sleep_for(delay);
            continue;
        }
        delay = std::chrono::milliseconds{0};
        serving->threads.reapFinished();
        // Small replies and the last piece of a file leave at once instead of waiting for
        // the client's delayed ACK.
        const int on = 1;
        ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (const int error = enableTcpKeepAlive(socket.get()); error != 0) {
            // Served all the same; only a vanished peer would go unnoticed.
            log::logLine("http: keep-alive for " + describePeer(address) +
                         ": setsockopt: " + sys::describeErrno(error));
        }
        std::string peer;
        try {
            peer = describePeer(address);
        } catch (const std::exception& e) {
            // Out of memory for this one connection, which is closed; accepting goes on.
            log::logLine(std::string("http: cannot serve a connection: ") + e.what());
            giveBackAdmission(*serving);
            continue;
        }
        startConnectionThread(std::move(socket), std::move(peer), *serving);
    }
}

}  // namespace qrlabel::server
