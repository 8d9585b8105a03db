#include "server/request_input.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qrlabel::server {

void RequestInput::reallocate(std::size_t capacity) {
    const std::size_t size = end_ - begin_;
    sys::ByteBlock data(capacity);
    if (size > 0) std::memcpy(data.get(), data_.get() + begin_, size);
    data_ = std::move(data);
    capacity_ = capacity;
    begin_ = 0;
    end_ = size;
}

RequestInput::ReadOutcome RequestInput::readMore(std::size_t most) {
    const std::size_t size = end_ - begin_;
    if (size >= most) return ReadOutcome::full;
    if (end_ == capacity_) {
        // Full at the end: move the pending bytes to the front when that frees enough room,
        // else take the next step.
        if (begin_ > 0 && (capacity_ >= most || capacity_ - size >= capacity_ / 4)) {
            // Compacting is chosen when growth is not allowed or at least a quarter comes free: at
            // 16384 bytes, with 12288 or fewer pending. The ranges may overlap, hence memmove.
            std::memmove(data_.get(), data_.get() + begin_, size);
            begin_ = 0;
            end_ = size;
        } else {
            // With `most` at 20000 the sizes go 4096, then 20000, since 16384 is over half of it.
            std::size_t next = std::max(kIdleCapacity, capacity_ * 4);
            if (next > most / 2) next = most;
            // Paid before allocating, so a refusal leaves the buffer and its pending bytes as they
            // were.
            if (!share_.resize(next > kIdleCapacity ? next - kIdleCapacity : 0))
                return ReadOutcome::overBudget;
            reallocate(next);
        }
    }
    // Never zero here, as recv would then return 0 and look like the client closing.
    const std::size_t room = std::min(capacity_ - end_, most - size);
    for (;;) {
        const ssize_t n = ::recv(socket_, data_.get() + end_, room, 0);
        if (n > 0) {
            end_ += static_cast<std::size_t>(n);
            return ReadOutcome::read;
        }
        if (n == 0) return ReadOutcome::closed;
        if (errno != EINTR) return ReadOutcome::failed;
    }
}

RequestInput::WaitOutcome RequestInput::waitForBytes(std::span<char> scratch, std::size_t most) {
    if (begin_ == end_) begin_ = end_ = 0;
    const bool intoBuffer = scratch.empty();
    if (intoBuffer) {
        if (capacity_ < kIdleCapacity) reallocate(kIdleCapacity);
        scratch = {data_.get() + end_, capacity_ - end_};
    }
    const std::size_t room = std::min({scratch.size(), kIdleCapacity, most});
    for (;;) {
        const ssize_t n = ::recv(socket_, scratch.data(), room, 0);
        if (n > 0) {
            if (capacity_ < kIdleCapacity) reallocate(kIdleCapacity);
            if (!intoBuffer)
                std::memcpy(data_.get() + end_, scratch.data(), static_cast<std::size_t>(n));
            end_ += static_cast<std::size_t>(n);
            return WaitOutcome::ready;
        }
        if (n == 0) return WaitOutcome::closed;
        if (errno != EINTR) return WaitOutcome::failed;
    }
}

void RequestInput::releaseIfEmpty() {
    if (end_ != begin_) return;
    data_.reset();
    capacity_ = 0;
    begin_ = end_ = 0;
    share_.resize(0);
}

std::optional<RequestInput::Storage> RequestInput::release() {
    const std::size_t size = end_ - begin_;
    if (capacity_ <= kIdleCapacity || size > kIdleCapacity) return std::nullopt;
    sys::ByteBlock idle(kIdleCapacity);
    if (size > 0) std::memcpy(idle.get(), data_.get() + begin_, size);
    Storage released{std::move(data_), std::move(share_)};
    share_ = BudgetShare(released.share.budget());
    data_ = std::move(idle);
    capacity_ = kIdleCapacity;
    begin_ = 0;
    end_ = size;
    return released;
}

void RequestInput::shrink() {
    const std::size_t size = end_ - begin_;
    if (size == 0) begin_ = end_ = 0;
    if (capacity_ > kIdleCapacity && size <= kIdleCapacity) {
        reallocate(kIdleCapacity);
        // Given back only once the large buffer is freed, so the budget does not promise memory
        // still in use.
        share_.resize(0);
    }
}

}  // namespace qrlabel::server
