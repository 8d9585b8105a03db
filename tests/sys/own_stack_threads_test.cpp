#include "sys/own_stack_threads.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace qrlabel::sys {
namespace {

// An odd stack size, so that the mappings of these stacks can be told apart in /proc.
constexpr std::size_t kStackSize = 200 * 1024;

// Mappings of exactly one guard page plus kStackSize, from /proc/self/maps.
int stackMappings() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line)) {
        unsigned long from = 0;
        unsigned long to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2 && to - from == kStackSize)
            ++count;  // the stack; its guard page is a mapping of its own
    }
    return count;
}

// Reaps until `expected` bodies have returned and their stacks are gone, for up to 10 s.
bool reapAll(OwnStackThreads& threads, const std::atomic<int>& returned, int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        threads.reapFinished();
        if (returned == expected && stackMappings() == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(OwnStackThreads, RunsEachBodyOnceAndUnmapsEveryStackAfterItsThreadEnded) {
    constexpr int kThreads = 32;
    OwnStackThreads threads(kStackSize);
    std::atomic<int> returned{0};
    std::vector<std::atomic<int>> runs(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(threads.start([&, i]() noexcept {
            ++runs[static_cast<std::size_t>(i)];
            ++returned;
        }),
                  0);
    }
    EXPECT_TRUE(reapAll(threads, returned, kThreads)) << stackMappings() << " stacks left";
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE("thread " + std::to_string(i));
        EXPECT_EQ(runs[static_cast<std::size_t>(i)].load(), 1);
    }
}

TEST(OwnStackThreads, BodyDropsWhatItHoldsWhenItReturnsAndMayReapOthers) {
    OwnStackThreads threads(kStackSize);
    std::atomic<int> returned{0};
    auto held = std::make_shared<int>(7);
    const std::weak_ptr<int> watch = held;
    ASSERT_EQ(threads.start([held, &returned]() noexcept { ++returned; }), 0);
    held.reset();
    // A second body reaps the first thread's stack; it must not wait for itself.
    ASSERT_EQ(threads.start([&threads, &returned]() noexcept {
        while (returned == 0) std::this_thread::yield();
        threads.reapFinished();
        ++returned;
    }),
              0);
    EXPECT_TRUE(reapAll(threads, returned, 2));
    EXPECT_TRUE(watch.expired()) << "the body's captures outlived it";
}

// Resident pages of the stack mapping (kStackSize) that holds `inside`.
std::size_t residentStackPages(const void* inside) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto at = reinterpret_cast<unsigned long>(inside);
    while (std::getline(maps, line)) {
        unsigned long from = 0;
        unsigned long to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) != 2 || at < from || at >= to)
            continue;
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> resident((to - from) / page);
        if (::mincore(reinterpret_cast<void*>(from), to - from, resident.data()) != 0) return 0;
        std::size_t count = 0;
        for (const unsigned char r : resident) count += r & 1u;
        return count;
    }
    return 0;
}

// Touches `bytes` of stack below its caller's frame.
__attribute__((noinline)) int touchStack(std::size_t bytes) {
    std::vector<char> dummy;  // keeps the compiler from proving the array unused
    volatile char deep[96 * 1024];
    for (std::size_t i = 0; i < bytes && i < sizeof deep; i += 512) deep[i] = 1;
    return deep[0] + static_cast<int>(dummy.size());
}

TEST(OwnStackThreads, ReleasingTheUnusedStackGivesBackWhatADeepCallTouched) {
    OwnStackThreads threads(kStackSize);
    std::atomic<int> returned{0};
    std::size_t touched = 0;
    std::size_t released = 0;
    std::size_t touchedAgain = 0;
    ASSERT_EQ(threads.start([&]() noexcept {
        const int here = 0;
        touchStack(80 * 1024);
        touched = residentStackPages(&here);
        OwnStackThreads::releaseUnusedStack();
        released = residentStackPages(&here);
        // The pages come back, zeroed, when touched again.
        touchStack(80 * 1024);
        touchedAgain = residentStackPages(&here);
        ++returned;
    }),
              0);
    ASSERT_TRUE(reapAll(threads, returned, 1));
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_GE(touched, 80 * 1024 / page);
    EXPECT_LE(released + 80 * 1024 / page - 2, touched) << "touched " << touched;
    EXPECT_LE(released * page, 16 * 1024u) << "what the thread keeps to wait on";
    EXPECT_GE(touchedAgain, 80 * 1024 / page);
    // On a thread that it did not start, it does nothing.
    OwnStackThreads::releaseUnusedStack();
}

// The permissions of the mapping that holds `at` in /proc/self/maps ("rw-p"), or "".
std::string permissionsAt(std::uintptr_t at) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long from = 0;
        unsigned long to = 0;
        char permissions[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, permissions) == 3 && at >= from &&
            at < to)
            return permissions;
    }
    return "";
}

// Whether the page that holds `inside` is resident.
bool isResident(const void* inside) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    unsigned char resident = 0;
    void* const start =
        reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(inside) & ~(page - 1));
    return ::mincore(start, page, &resident) == 0 && (resident & 1u) != 0;
}

TEST(OwnStackThreads, ReceiveScratchIsAPageBelowTheGuardThatTheReleaseGivesBack) {
    OwnStackThreads threads(kStackSize);
    std::atomic<int> returned{0};
    std::span<char> scratch;
    const char* stackVariable = nullptr;
    bool residentBefore = true;
    bool residentWhenWritten = false;
    bool residentAfterRelease = true;
    char readBack = 'x';
    std::string guardPermissions;
    ASSERT_EQ(threads.start([&]() noexcept {
        const char here = 0;
        stackVariable = &here;
        scratch = OwnStackThreads::receiveScratch();
        if (scratch.empty()) return;
        residentBefore = isResident(scratch.data());
        guardPermissions =
            permissionsAt(reinterpret_cast<std::uintptr_t>(scratch.data() + scratch.size()));
        scratch[0] = 'r';
        scratch[scratch.size() - 1] = 'r';
        residentWhenWritten = isResident(scratch.data());
        OwnStackThreads::releaseUnusedStack();
        residentAfterRelease = isResident(scratch.data());
        readBack = scratch[0];
        ++returned;
    }),
              0);
    ASSERT_TRUE(reapAll(threads, returned, 1));
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    ASSERT_EQ(scratch.size(), page);
    // One page of its own, then the guard page, then the stack: an overflowing stack still
    // meets the guard, and the scratch is no part of the stack.
    const auto guard = reinterpret_cast<std::uintptr_t>(scratch.data() + scratch.size());
    EXPECT_EQ(guardPermissions, "---p");
    const auto onStack = reinterpret_cast<std::uintptr_t>(stackVariable);
    EXPECT_GE(onStack, guard + page);
    EXPECT_LT(onStack, guard + page + kStackSize);
    EXPECT_FALSE(residentBefore) << "the scratch takes memory before bytes come";
    EXPECT_TRUE(residentWhenWritten);
    EXPECT_FALSE(residentAfterRelease) << "the scratch stays resident after the release";
    EXPECT_EQ(readBack, '\0');
    // On a thread that it did not start there is none.
    EXPECT_TRUE(OwnStackThreads::receiveScratch().empty());
}

}  // namespace
}  // namespace qrlabel::sys
