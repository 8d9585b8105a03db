#include "sys/own_stack_threads.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

namespace qrlabel::sys {
namespace {

// The lowest byte of the mapping of the thread that runs this (its receive scratch, then its
// stack's guard page and its stack), when this started it.
thread_local char* tMappingLow = nullptr;

std::size_t pageSize() noexcept {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

}  // namespace

struct OwnStackThreads::Thread {
    OwnStackThreads* owner = nullptr;
    std::function<void()> body;
    void* mapping = nullptr;  // receive scratch, guard page and stack
    std::size_t mappingSize = 0;
    pthread_t handle{};  // set by the thread itself, before the list can hold it
    Thread* nextFinished = nullptr;
};

void* OwnStackThreads::run(void* argument) noexcept {
    auto* thread = static_cast<Thread*>(argument);
    thread->handle = ::pthread_self();
    tMappingLow = static_cast<char*>(thread->mapping);
    thread->body();
    thread->body = nullptr;  // what the body holds goes now, not when the stack is reaped
    const std::lock_guard lock(thread->owner->mutex_);
    thread->nextFinished = std::exchange(thread->owner->finished_, thread);
    return nullptr;
}

int OwnStackThreads::start(std::function<void()> body) {
    const std::size_t page = pageSize();
    const std::size_t usable = (stackSize_ + page - 1) / page * page;
    auto thread = std::make_unique<Thread>();
    thread->owner = this;
    thread->body = std::move(body);
    // The scratch lies below the guard page, so that the stack still ends at the guard, and
    // within the mapping, so that one madvise gives back both (releaseUnusedStack).
    thread->mappingSize = page + page + usable;
    // MAP_NORESERVE: only the pages the thread touches take memory.
    thread->mapping = ::mmap(nullptr, thread->mappingSize, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (thread->mapping == MAP_FAILED) return errno;
    char* const guard = static_cast<char*>(thread->mapping) + page;
    void* const stack = guard + page;
    int error = ::mprotect(guard, page, PROT_NONE) == 0 ? 0 : errno;

    pthread_attr_t attributes;
    if (error == 0) error = ::pthread_attr_init(&attributes);
    if (error == 0) {
        error = ::pthread_attr_setstack(&attributes, stack, usable);
        pthread_t handle;
        if (error == 0) error = ::pthread_create(&handle, &attributes, run, thread.get());
        ::pthread_attr_destroy(&attributes);
    }
    if (error != 0) {
        ::munmap(thread->mapping, thread->mappingSize);
        return error;
    }
    static_cast<void>(thread.release());  // reapFinished frees it once the thread has ended
    return 0;
}

void OwnStackThreads::reapFinished() noexcept {
    Thread* finished = nullptr;
    {
        const std::lock_guard lock(mutex_);
        finished = std::exchange(finished_, nullptr);
    }
    while (finished != nullptr) {
        std::unique_ptr<Thread> thread(finished);
        finished = thread->nextFinished;
        // Its body has returned: the join waits for the last few instructions at most.
        ::pthread_join(thread->handle, nullptr);
        ::munmap(thread->mapping, thread->mappingSize);
    }
}

}  // namespace qrlabel::sys

namespace qrlabel::sys {

// Not inlined, so that its frame lies below the caller's. What it keeps below its own frame
// holds the rest of that frame and the call to madvise, which takes a few words of stack (the
// system call takes none); no more, so that the page below a wait whose frames end near a
// page's start is given back too. The range starts at the scratch and crosses the guard page,
// which holds no pages to drop.
__attribute__((noinline)) void OwnStackThreads::releaseUnusedStack() noexcept {
    constexpr std::uintptr_t kKeptBelowFrame = 128;
    char* const low = tMappingLow;
    if (low == nullptr) return;
    const std::size_t page = pageSize();
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::uintptr_t end = (frame - kKeptBelowFrame) & ~(std::uintptr_t{page} - 1);
    const auto start = reinterpret_cast<std::uintptr_t>(low);
    if (end > start) ::madvise(low, end - start, MADV_DONTNEED);
}

std::span<char> OwnStackThreads::receiveScratch() noexcept {
    if (tMappingLow == nullptr) return {};
    return {tMappingLow, pageSize()};
}

}  // namespace qrlabel::sys
