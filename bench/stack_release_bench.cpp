// What giving a connection's touched stack back costs per request: a request's work touches
// some of its thread's stack, and before the connection waits for the next one the stack below
// the wait is given back (sys::OwnStackThreads::releaseUnusedStack), so the next request
// faults those pages in afresh; so does its first receive, into the thread's receive scratch
// (OwnStackThreads::receiveScratch), which the give-back drops too (`scratch` 1: the request
// writes it first). The reference is the same work without the give-back, in the same run: the
// difference per item is the cost per request.
//   build/bench/bench/stack_release_bench

#include <benchmark/benchmark.h>

#include <alloca.h>

#include <atomic>
#include <span>

#include "http/limits.hpp"
#include "sys/own_stack_threads.hpp"

namespace {

constexpr int kRequestsPerThread = 2000;

// Touches `bytes` of stack below the caller's frame, as a request's work would.
// A frame of that size (not a fixed larger one: stack-clash protection would touch every page
// of a large frame, whatever the code uses).
__attribute__((noinline)) int touchStack(std::size_t bytes) {
    auto* const deep = static_cast<volatile char*>(alloca(bytes));
    for (std::size_t i = 0; i < bytes; i += 256) deep[i] = 1;
    return deep[0];
}

// Arguments: bytes of stack each request touches; 1 to give the stack back after each; 1 to
// write the receive scratch first, as the request's first receive does.
void requestsOnAConnectionThread(benchmark::State& state) {
    const auto touched = static_cast<std::size_t>(state.range(0));
    const bool giveBack = state.range(1) != 0;
    const bool scratch = state.range(2) != 0;
    qrlabel::sys::OwnStackThreads threads(qrlabel::http::kConnectionStackSize);
    for (auto _ : state) {
        std::atomic<bool> done{false};
        const int started = threads.start([&]() noexcept {
            const std::span<char> received = qrlabel::sys::OwnStackThreads::receiveScratch();
            for (int i = 0; i < kRequestsPerThread; ++i) {
                if (scratch) {
                    received[0] = 'G';
                    benchmark::DoNotOptimize(received.data());
                }
                benchmark::DoNotOptimize(touchStack(touched));
                if (giveBack) qrlabel::sys::OwnStackThreads::releaseUnusedStack();
            }
            done = true;
            done.notify_one();
        });
        if (started != 0) {
            state.SkipWithError("no thread");
            break;
        }
        done.wait(false);
        threads.reapFinished();
    }
    state.SetItemsProcessed(state.iterations() * kRequestsPerThread);
}
BENCHMARK(requestsOnAConnectionThread)
    ->ArgNames({"touched", "give_back", "scratch"})
    // A file's request touches about 4 KiB more than the wait does, a page's about 16 KiB
    // (bench/http_memory.sh), the page's own stack bound 48 KiB.
    ->Args({4 * 1024, 0, 0})
    ->Args({4 * 1024, 1, 0})
    ->Args({4 * 1024, 1, 1})
    ->Args({16 * 1024, 0, 0})
    ->Args({16 * 1024, 1, 0})
    ->Args({16 * 1024, 1, 1})
    ->Args({48 * 1024, 0, 0})
    ->Args({48 * 1024, 1, 0})
    ->Args({48 * 1024, 1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
