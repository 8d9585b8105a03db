// Cost of parsing a header block whose one field comes on many lines: kept for the handler
// (its lines joined) against the same block with the field read by nobody, in the same run.

#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "server/request_parser.hpp"

namespace {

using namespace qrlabel;

// 21,000 lines of "Range: a", some 230 KB: well inside one header block.
std::string manyLinesBlock() {
    std::string block = "GET / HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 21000; ++i) block += "Range: a\r\n";
    return block + "\r\n";
}

void parseWith(benchmark::State& state, std::span<const beast::http::field> kept) {
    const std::string block = manyLinesBlock();
    for (auto _ : state) {
        std::string bytes = block;
        server::RequestParser parser(kept);
        benchmark::DoNotOptimize(parser.parseHead(bytes, false));
    }
}

constexpr std::array kRange = {beast::http::field::range};

void keptFieldOfManyLines(benchmark::State& state) { parseWith(state, kRange); }
BENCHMARK(keptFieldOfManyLines)->Unit(benchmark::kMillisecond);

// The reference: the same block, its field read by no handler.
void unreadFieldOfManyLines(benchmark::State& state) { parseWith(state, {}); }
BENCHMARK(unreadFieldOfManyLines)->Unit(benchmark::kMillisecond);

}  // namespace
