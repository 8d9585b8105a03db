// A connection's unread input, in one buffer that grows only as far as it is allowed.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "http/limits.hpp"
#include "server/request_budget.hpp"
#include "sys/byte_block.hpp"

namespace qrlabel::server {

// The bytes read from a connection's socket and not used yet, in one buffer that never
// holds more than the caller allows: what a client sends ahead of what we ask for can make
// us hold no more than that. The buffer is taken when bytes arrive, not before; what it takes
// above kIdleCapacity is drawn from
// `budget` (none: no such limit), so all connections together stay within it too.
class RequestInput {
public:
    static constexpr std::size_t kIdleCapacity = http::kIdleCapacity;

    explicit RequestInput(int socket, SharedBudget* budget = nullptr)
        : socket_(socket), share_(budget) {}

    std::string_view pending() const { return {data_.get() + begin_, end_ - begin_}; }
    // The same bytes, for a parser that rewrites some of them in place before they are used.
    std::span<char> mutablePending() { return {data_.get() + begin_, end_ - begin_}; }
    void consume(std::size_t count) {
        begin_ += count;
        consumedTotal_ += count;
    }
    // Bytes consumed since the connection began: where the first pending byte is in its input.
    std::uint64_t consumedTotal() const { return consumedTotal_; }

    enum class ReadOutcome {
        read,        // more bytes are pending
        full,        // `most` bytes are pending already; nothing was read
        overBudget,  // the buffer must grow and the budget has no room; nothing was read
        closed,      // the client has ended its side
        failed,      // the socket failed (a reset, for instance)
    };
    // Waits for more bytes from the socket and appends them, so that at most `most` bytes
    // are pending. The buffer grows in steps up to `most` (4 KiB, 16 KiB, ..., then `most`
    // itself once a step would take more than half of it), so it takes at most `most` bytes
    // and, while it grows, holds the old buffer of at most half that in addition.
    ReadOutcome readMore(std::size_t most);

    enum class WaitOutcome { ready, closed, failed };
    // With nothing pending: waits for the first bytes of the next request, holding no buffer,
    // and receives at most `most` of them (and at most kIdleCapacity) into `scratch`, the
    // caller's; once some arrive (ready) the buffer is taken and holds them, pending. So a
    // connection between requests holds no buffer, and a small request costs one receive,
    // not a wait and then a receive. With an empty `scratch` the buffer is taken first and
    // the bytes are received into it.
    WaitOutcome waitForBytes(std::span<char> scratch, std::size_t most);
    // Between requests, when nothing is pending: gives the buffer and its share back.
    void releaseIfEmpty();

    // Once what is pending is no longer needed in a large buffer (a header block parsed, a
    // body line taken): goes back to kIdleCapacity, the pending bytes kept, and gives the
    // budget back, unless more bytes than that are pending.
    void shrink();

    // A grown buffer handed over whole, with its part of the budget: views into the bytes
    // consumed from it stay valid while the caller keeps it.
    struct Storage {
        sys::ByteBlock bytes;
        BudgetShare share;
    };
    // When the buffer has grown and no more than kIdleCapacity bytes are pending: hands the
    // buffer over and goes on in a new one of kIdleCapacity holding the pending bytes. So a
    // long request line stays where it was read instead of being copied while the buffer
    // still holds it. Nothing otherwise.
    std::optional<Storage> release();

    std::size_t capacity() const { return capacity_; }

private:
    void reallocate(std::size_t capacity);

    int socket_;
    BudgetShare share_;  // capacity_ above kIdleCapacity
    sys::ByteBlock data_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t consumedTotal_ = 0;
};

}  // namespace qrlabel::server
