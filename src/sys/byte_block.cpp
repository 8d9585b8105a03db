#include "sys/byte_block.hpp"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace qrlabel::sys {

ByteBlock::ByteBlock(std::size_t size) : size_(size) {
    if (size == 0) return;
    if (size < kMappedFrom) {
        data_ = new char[size];
        return;
    }
    void* mapped =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(mapped);
}

ByteBlock::ByteBlock(ByteBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ByteBlock& ByteBlock::operator=(ByteBlock&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void ByteBlock::reset() noexcept {
    if (data_ == nullptr) return;
    if (size_ < kMappedFrom) {
        delete[] data_;
    } else {
        ::munmap(data_, size_);
    }
    data_ = nullptr;
    size_ = 0;
}

}  // namespace qrlabel::sys
