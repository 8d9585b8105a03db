// The count of open connections, which tells when the service has nothing to do.

#pragma once

#include <atomic>
#include <cstddef>

namespace qrlabel::server {

// Counts the connections being served, so that the service can tell when it has nothing to
// do: the moment the last open connection ends. Thread-safe.
class OpenConnections {
public:
    // A connection was accepted.
    void opened() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }

    // A connection ended. True iff no other connection is open now; of calls that each end
    // the last open connection of their moment, every one answers true.
    bool closed() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

    std::size_t count() const noexcept { return count_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> count_{0};
};

}  // namespace qrlabel::server
