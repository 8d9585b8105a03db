// A block of bytes that goes back to the system when it is freed.

#pragma once

#include <cstddef>

namespace qrlabel::sys {

// A block of `size` bytes of its own. A small one comes from malloc; one of kMappedFrom bytes
// or more is mapped from the kernel and unmapped when freed. malloc keeps what is freed in
// its heap for later (its free top up to its trim threshold, and every hole below it) where
// no budget counts it: after a flood of clients that each grew a buffer and then left, the
// process would stay megabytes larger than what it holds. A mapped block's memory is resident
// only while the block lives, and only as far as it was written.
class ByteBlock {
public:
    static constexpr std::size_t kMappedFrom = 16 * 1024;

    ByteBlock() = default;
    // Throws std::bad_alloc when the memory cannot be had.
    explicit ByteBlock(std::size_t size);
    ~ByteBlock() { reset(); }
    ByteBlock(ByteBlock&& other) noexcept;
    ByteBlock& operator=(ByteBlock&& other) noexcept;
    ByteBlock(const ByteBlock&) = delete;
    ByteBlock& operator=(const ByteBlock&) = delete;

    char* get() const { return data_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    void reset() noexcept;

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace qrlabel::sys
