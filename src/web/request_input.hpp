#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace qrlabel::web {

// The bytes read from a connection's socket and not used yet, in one buffer that never
// holds more than the caller allows: what a client sends ahead of what we ask for can make
// us hold no more than that.
class RequestInput {
public:
    static constexpr std::size_t kIdleCapacity = 4096;

    explicit RequestInput(int socket) : socket_(socket) {}

    std::string_view pending() const { return {data_.get() + begin_, end_ - begin_}; }
    // The same bytes, for a parser that rewrites some of them in place before they are used.
    std::span<char> mutablePending() { return {data_.get() + begin_, end_ - begin_}; }
    void consume(std::size_t count) { begin_ += count; }

    enum class ReadOutcome {
        read,    // more bytes are pending
        full,    // `most` bytes are pending already; nothing was read
        closed,  // the client has ended its side
        failed,  // the socket failed (a reset, for instance)
    };
    // Waits for more bytes from the socket and appends them, so that at most `most` bytes
    // are pending. The buffer grows in steps up to `most` (4 KiB, 16 KiB, ..., then `most`
    // itself once a step would take more than half of it), so it takes at most `most` bytes
    // and a growth copies at most a quarter of that in addition.
    ReadOutcome readMore(std::size_t most);

    // Between requests: goes back to kIdleCapacity unless more bytes than that are pending.
    void shrink();

    std::size_t capacity() const { return capacity_; }

private:
    void reallocate(std::size_t capacity);

    int socket_;
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace qrlabel::web
