// Runs functions on threads whose stacks this maps and unmaps itself.

#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <span>

namespace qrlabel::sys {

// Runs functions on detached-style threads of their own, each on a stack that this maps
// before the thread starts and unmaps after it has ended. glibc would keep the stacks of
// ended threads in a cache of up to 40 MiB of address space, each with the pages its thread
// last used still resident (some 10 KiB for a connection's thread): after a burst of a few
// hundred connections, megabytes that the process never gives back.
//
// A stack can be unmapped only once its thread has really ended, so a thread whose function
// returned waits to be joined by the next reapFinished(), which the owner calls at moments
// of its choosing (the listener: after each accept and when the last connection ends).
class OwnStackThreads {
public:
    // `stackSize`: usable bytes of each stack (the thread's TLS and descriptor included),
    // with one guard page below it and the thread's receive scratch (one page) below that.
    explicit OwnStackThreads(std::size_t stackSize) : stackSize_(stackSize) {}
    OwnStackThreads(const OwnStackThreads&) = delete;
    OwnStackThreads& operator=(const OwnStackThreads&) = delete;

    // Runs `body` on a new thread. 0 on success; otherwise the errno value of the mmap or
    // pthread_create that failed, and `body` is not run. `body` must not throw.
    // Throws std::bad_alloc when memory for the bookkeeping runs out.
    int start(std::function<void()> body);

    // Joins every thread whose body has returned and unmaps its stack. Must not be called by
    // such a thread after its body returned (a body may call it: its own thread is not yet
    // counted as finished then).
    void reapFinished() noexcept;

    // Gives the pages of the calling thread's stack below the caller's frame back to the
    // system (they read as zeros when touched again), so that a thread about to wait keeps
    // only the stack it waits on, whatever its work touched before. Nothing on a thread that
    // this did not start.
    // The receive scratch given back too: a thread that waits keeps no page of it.
    static void releaseUnusedStack() noexcept;

    // The calling thread's receive scratch: one page of its own, below its stack's guard
    // page, that nothing touches until bytes are received into it. So a thread can wait for
    // bytes with a buffer that takes no memory until they come, where one in its frame would
    // keep a stack page touched while it waits. Its bytes are the caller's until the next
    // releaseUnusedStack. Empty on a thread that this did not start.
    static std::span<char> receiveScratch() noexcept;

private:
    struct Thread;
    static void* run(void* argument) noexcept;

    const std::size_t stackSize_;
    std::mutex mutex_;
    Thread* finished_ = nullptr;  // a list through Thread::nextFinished
};

}  // namespace qrlabel::sys
