// What a listener's connection threads share, and how each thread starts and ends.

#pragma once

#include <functional>
#include <string>

#include "http/request.hpp"
#include "server/open_connections.hpp"
#include "sys/own_stack_threads.hpp"
#include "sys/unique_fd.hpp"

namespace qrlabel::server {

// Runs a connection's body on a thread of its own: 0, or the errno value that kept the thread
// from starting (the body is not run then). May throw std::bad_alloc.
using ThreadStarter = std::function<int(std::function<void()> body)>;

// What every connection's thread of one listener shares.
struct ServingState {
    ServingState(const http::Handler& serve, std::function<void()> onIdle, std::size_t stackSize);
    ServingState(const ServingState&) = delete;
    ServingState& operator=(const ServingState&) = delete;

    const http::Handler& handler;
    const std::function<void()> whenIdle;
    OpenConnections openConnections;
    sys::OwnStackThreads threads;
    // What starts each connection's thread: threads.start unless another is given.
    ThreadStarter startThread;
};

// Serves `socket` with serveConnection on a thread of its own, counted open until it ends;
// `peer` as describePeer gives it. Each time the last open connection ends, the stacks of the
// threads that ended before it are freed and whenIdle runs. When no thread can start (or
// memory runs out before or while it starts), the connection is closed, the count is as if
// it had never opened, and a line says why; never throws.
void startConnectionThread(sys::UniqueFd socket, std::string peer, ServingState& serving) noexcept;

}  // namespace qrlabel::server
