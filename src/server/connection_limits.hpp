// What one connection may make the service hold and wait for, and where its requests lay.

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "http/limits.hpp"
#include "server/idle_connections.hpp"
#include "server/request_budget.hpp"

namespace qrlabel::server {

// Where one request that a handler was given lies in its connection's input, as offsets from
// the connection's first byte: its request line's first byte, one past its header block, and
// one past its body once the body has been read to its end (bodyRead).
struct RequestPlace {
    std::uint64_t start = 0;
    std::uint64_t headEnd = 0;
    std::uint64_t end = 0;
    bool bodyRead = false;
};

// How much one connection may make us hold and wait for; the service uses the defaults.
struct ConnectionLimits {
    // A header block (empty lines before it included) of more bytes gets 431.
    std::size_t headerBlockBytes = http::kHeaderBlockBytes;
    // Bytes held while a body is discarded: a chunk-size line with its extensions, or the
    // trailer section (this bounds trailers too), longer than this closes the connection.
    std::size_t chunkLineBytes = http::kHeaderBlockBytes;
    // When the connection ends with input unread: what is discarded, for how long at most,
    // before the socket closes.
    std::size_t lingerBytes = http::kLingerBytes;
    std::chrono::milliseconds linger = http::kLingerTime;
    // What the connection's input buffer and a long head take above kIdleCapacity each is
    // drawn from this, shared with every other connection; none: no such limit.
    SharedBudget* budget = &requestBudget();
    // Where the connection waits between requests, so that the listener can ask it to close
    // when the budget admits no new one; none: nowhere.
    IdleConnections* idle = nullptr;
    // Where each request given to the handler lies in the connection's input, added here in
    // order. None: nothing is kept.
    std::vector<RequestPlace>* places = nullptr;
};

}  // namespace qrlabel::server
