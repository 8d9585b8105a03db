// The connections that wait between requests, longest first, so that one can be asked to close.

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

namespace qrlabel::server {

// The sockets of connections that wait for a request to begin, in the order they began to
// wait. HTTP/1.1 lets a server close a persistent connection that is idle at any moment; the
// listener asks the one idle longest to close when the budget cannot admit a new one, so a
// connection in the middle of a request or response is never cut for it. Thread-safe.
class IdleConnections {
public:
    class Waiting;

    // `onWait` (when given) runs each time a connection begins to wait, outside the lock: a
    // listener waiting for room learns that there is one to ask now. Must not throw.
    explicit IdleConnections(std::function<void()> onWait = {}) : onWait_(std::move(onWait)) {}

    // A connection is idle once it has waited this long: a client sends its request at once
    // after connecting or after the last answer, and must not find the connection closed
    // under it for one that came a moment later.
    static constexpr std::chrono::milliseconds kGrace{20};

    // Ends the wait of the connection idle longest by shutting its socket's reading side
    // (its thread wakes from its wait with an end of input, and closes). One whose socket
    // holds unread bytes is passed over: its request has begun. Each is asked once.
    // When none could be asked because the one waiting longest is younger than kGrace: the
    // moment it is not; otherwise (one asked, or none waiting) the time points' maximum.
    std::chrono::steady_clock::time_point closeLongestIdle(
        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) noexcept;

    std::size_t count() noexcept;

private:
    struct Entry {
        int socket;
        std::chrono::steady_clock::time_point since;
        bool asked = false;
    };
    std::function<void()> onWait_;
    std::mutex mutex_;
    std::list<Entry> waiting_;  // oldest first
};

// One connection's wait, from construction to destruction. The socket must stay open until
// then.
class IdleConnections::Waiting {
public:
    // Without a registry (nullptr) nothing is recorded: for tests of other parts.
    Waiting(IdleConnections* registry, int socket);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    // Whether the listener asked this connection to close while it waited.
    bool asked() noexcept;

private:
    IdleConnections* registry_;
    std::list<Entry> entry_;  // one node, spliced into the registry while waiting
    std::list<Entry>::iterator place_;
};

}  // namespace qrlabel::server
