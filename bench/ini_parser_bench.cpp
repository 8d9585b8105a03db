// Parsing a settings file against a plain split of the same text into lines, which every
// reader has to do at least; the ratio of the two is the cost of the dialect itself.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ini/ini_parser.hpp"
#include "settings.hpp"

namespace {

// A settings file as an installer writes it: comments, both sections, a reference, a
// backtick value, CRLF line ends.
const std::string kTypical =
    "\xEF\xBB\xBF# QR label settings\r\n"
    "; written by the installer\r\n"
    "host = id.example.com\r\n"
    "\r\n"
    "[config]\r\n"
    "QrHead = SN-        ; printed before the identifier\r\n"
    "QrEnd  =\r\n"
    "QrUrl  = `https://%(host)s/device/#`\r\n"
    "PcdnFile = /etc/.velmora-id\r\n"
    "WebJq = \"http://libs.baidu.com/jquery/1.4.4/jquery.min.js\"\r\n"
    "\r\n"
    "[printer]\r\n"
    "Model = \"\"\"label\r\n  printer\"\"\"\r\n"
    "Margins = 2, \\\r\n  3, \\\r\n  2\r\n";

// The typical file repeated under fresh section names, about 1 MiB.
std::string makeLarge() {
    std::string text;
    for (int i = 0; text.size() < (std::size_t{1} << 20); ++i) {
        text += "[section" + std::to_string(i) + "]\r\n" + kTypical.substr(3);
    }
    return text;
}

const std::string& textFor(const benchmark::State& state) {
    static const std::string large = makeLarge();
    return state.range(0) == 0 ? kTypical : large;
}

void setBytes(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_SplitLines(benchmark::State& state) {
    const std::string& text = textFor(state);
    for (auto _ : state) {
        std::size_t lines = 0;
        std::string_view rest = text;
        while (!rest.empty()) {
            const std::size_t feed = rest.find('\n');
            benchmark::DoNotOptimize(rest.substr(0, feed));
            rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    setBytes(state, text);
}

void BM_ParseIni(benchmark::State& state) {
    const std::string& text = textFor(state);
    for (auto _ : state) benchmark::DoNotOptimize(qrlabel::ini::parseIni(text));
    setBytes(state, text);
}

void BM_ParseSettings(benchmark::State& state) {
    const std::string& text = textFor(state);
    for (auto _ : state) benchmark::DoNotOptimize(qrlabel::parseSettings(text));
    setBytes(state, text);
}

// Argument 0: the typical file (about 450 bytes); 1: the 1 MiB file.
BENCHMARK(BM_SplitLines)->Arg(0)->Arg(1);
BENCHMARK(BM_ParseIni)->Arg(0)->Arg(1);
BENCHMARK(BM_ParseSettings)->Arg(0)->Arg(1);

}  // namespace
