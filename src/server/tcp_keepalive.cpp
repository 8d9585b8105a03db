/*
 * Has the kernel probe a quiet connection by setting three socket options in turn, stopping at the
 * first that fails.
 */
#include "server/tcp_keepalive.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace qrlabel::server {

int enableTcpKeepAlive(int fd) noexcept {
    const int on = 1;
    // The kernel takes both times as an int of whole seconds.
    const int idle = static_cast<int>(kKeepAliveIdle.count());
    const int interval = static_cast<int>(kKeepAliveInterval.count());
    // The probe count stays the system's (TCP_KEEPCNT is not set).
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0)
        return errno;
    return 0;
}

}  // namespace qrlabel::server
