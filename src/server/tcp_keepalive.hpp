// TCP keep-alive, which finds a peer that vanished without closing its connection.

#pragma once

#include <chrono>

namespace qrlabel::server {

// TCP keep-alive on accepted connections, so that a peer that vanished without a FIN or a
// reset (a phone that left the Wi-Fi) is found and its thread and descriptor freed: after
// kKeepAliveIdle without traffic the kernel sends a probe, then one every kKeepAliveInterval,
// and after the system's count of unanswered probes (net.ipv4.tcp_keepalive_probes, 9 by
// default: 15 s + 9 x 15 s = 2.5 min) the connection fails. A live peer's kernel answers the
// probes, so an idle client that is still there is never cut: this is no time limit.
// Test builds may shorten both through QRLABEL_TCP_KEEPALIVE_SECONDS.
#ifndef QRLABEL_TCP_KEEPALIVE_SECONDS
#define QRLABEL_TCP_KEEPALIVE_SECONDS 15
#endif
inline constexpr std::chrono::seconds kKeepAliveIdle{QRLABEL_TCP_KEEPALIVE_SECONDS};
inline constexpr std::chrono::seconds kKeepAliveInterval{QRLABEL_TCP_KEEPALIVE_SECONDS};

// Turns keep-alive on for the connected TCP socket `fd` with the timing above; the errno
// value of the first setsockopt that failed, or 0.
int enableTcpKeepAlive(int fd) noexcept;

}  // namespace qrlabel::server
