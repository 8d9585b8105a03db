// Cost of the per-request path work: splitting and decoding the target, cleaning the path,
// and escaping a redirect location.

#include <benchmark/benchmark.h>

#include <string>

#include "http/request_target.hpp"
#include "support/copying_forms.hpp"

namespace {

using namespace qrlabel::http;

const std::string kPaths[] = {
    "/",
    "/static/css/print.css",
    "/static/a/./b/../c//d/e/f/g/h/index.html",
    "/static/%2e%2e/%2e%2e/etc/passwd",
};

void cleanPathOf(benchmark::State& state) {
    const std::string& path = kPaths[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) benchmark::DoNotOptimize(cleanPath(path));
}
BENCHMARK(cleanPathOf)->DenseRange(0, 3);

void parseTarget(benchmark::State& state) {
    const std::string target = "/static/images/label%20front.png?v=20261215&size=large";
    for (auto _ : state) benchmark::DoNotOptimize(parseRequestTarget(target));
}
BENCHMARK(parseTarget);

void escapeLocation(benchmark::State& state) {
    const std::string path = "/static/图片/label front.png";
    for (auto _ : state) benchmark::DoNotOptimize(escapePath(path));
}
BENCHMARK(escapeLocation);

// A reference measured in the same run: copying the path, the least any cleaning must do.
void copyPathReference(benchmark::State& state) {
    const std::string& path = kPaths[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) benchmark::DoNotOptimize(std::string(path));
}
BENCHMARK(copyPathReference)->DenseRange(0, 3);

}  // namespace
