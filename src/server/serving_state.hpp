// What a listener's connection threads share, and how each thread starts and ends.

#pragma once

#include <functional>
#include <string>

#include "http/request.hpp"
#include "server/idle_connections.hpp"
#include "server/open_connections.hpp"
#include "server/request_budget.hpp"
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
    // threads.start unless a test puts in another.
    ThreadStarter startThread;
    // What every connection is admitted against (admitOne) and its requests draw on; none:
    // connections are not counted (tests of other parts).
    SharedBudget* budget = nullptr;
    // The connections waiting between requests, which admitOne may ask to close.
    IdleConnections idle;
};

// Takes one connection's admission (http::kConnectionAdmissionBytes) from serving.budget, for
// the listener before it accepts: while the budget cannot admit one more, asks the connection
// idle longest to close, after freeing the stacks of ended threads, and waits for a
// connection to give back. Each admission is given back by the connection that
// startConnectionThread then serves (or by giveBackAdmission). Never throws.
void admitOne(ServingState& serving) noexcept;
void giveBackAdmission(ServingState& serving) noexcept;

// Serves `socket` with serveConnection on a thread of its own, counted open until it ends,
// holding one admission of serving.budget (admitOne) that it gives back as it ends;
// `peer` as describePeer gives it. Each time the last open connection ends, the stacks of the
// threads that ended before it are freed and whenIdle runs. When no thread can start (or
// memory runs out before or while it starts), the connection is closed, the count is as if
// it had never opened, and a line says why; never throws.
void startConnectionThread(sys::UniqueFd socket, std::string peer, ServingState& serving) noexcept;

}  // namespace qrlabel::server
