// The listening socket and its accept loop, which gives each connection a thread of its own.

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "http/limits.hpp"
#include "http/request.hpp"

namespace qrlabel::server {

// Stack of each connection's thread (http/limits.hpp).
using http::kConnectionStackSize;

// What the accept loop does after accept() failed with `error` (an errno value):
// - retryNow: the failure belongs to one connection that is gone (EINTR, ECONNABORTED, and
//   the network errors Linux passes on from a pending connection: ENETDOWN, EPROTO,
//   ENOPROTOOPT, EHOSTDOWN, ENONET, EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH);
// - retryAfterWait: the system lacks resources for now (EMFILE, ENFILE, ENOBUFS, ENOMEM,
//   EAGAIN, ETIMEDOUT): log, wait, try again;
// - stop: anything else; serving ends.
enum class AcceptFailure { retryNow, retryAfterWait, stop };
AcceptFailure classifyAcceptError(int error);

// The wait after a temporary accept failure: 5 ms after the first one (`previous` zero),
// twice `previous` after each further one, at most 1 s.
std::chrono::milliseconds nextAcceptDelay(std::chrono::milliseconds previous);

// A wait as a number and its unit: "5ms", "640ms", "1s", "1.5s".
std::string formatDelay(std::chrono::milliseconds delay);

// Opens TCP `port` on every local address (one IPv6 socket that takes IPv4 too, or IPv4
// alone where the system has no IPv6) and serves every accepted connection on a detached
// thread of its own with `handler`, for as long as accepting works. Temporary accept
// failures are logged as "http: Accept error: <error>; retrying in <delay>" and waited out.
// Every accepted connection gets TCP keep-alive (tcp_keepalive.hpp). Each time the last open
// connection ends, that connection's thread calls `whenIdle` (when given) before it exits:
// the moment to give memory that served the connections back to the system.
// Everything the service holds above its idle size stays within one budget, planned at start
// from the device's memory (memory_budget.hpp; a line on standard error when /proc/meminfo
// cannot tell): each connection is admitted at its cost while idle before it is accepted, and
// while the budget cannot admit one more the loop stops accepting (new clients wait in the
// backlog), asks the connection idle longest to close, and goes on as soon as one ends. The
// soft descriptor limit is raised to what the budget admits (descriptor_limit.hpp).
// Returns only when serving ends, with the error's text, such as
// "listen tcp :1243: bind: address already in use".
std::string listenAndServe(std::uint16_t port, const http::Handler& handler,
                           std::function<void()> whenIdle = {});

}  // namespace qrlabel::server
