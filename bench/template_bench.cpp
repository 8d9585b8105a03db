// CPU cost of the page template: parsing, rendering a prepared template, and both (as each
// request does), into a sink that drops the bytes. The reference in the same run is the least
// work that yields the same page: its pieces appended to one string, sized in advance.
//   cmake --preset bench && cmake --build build/bench --target template_bench -j2
//   build/bench/bench/template_bench

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "page/page_data.hpp"
#include "page/print_page_template.hpp"
#include "tmpl/template.hpp"

namespace {

using namespace qrlabel;

class NullSink final : public tmpl::Sink {
public:
    bool write(std::string_view bytes) override {
        written += bytes.size();
        return true;
    }
    std::size_t written = 0;
};

page::PageData sampleData() {
    page::PageData data;
    data.QRCode = std::string(1100, 'A');  // about the size of a small label's image
    data.DeviceID = "LBL-velmora-0042-X";
    data.MACAddress = "02:00:00:0a:0b:0c";
    data.IPAddress = "10.0.0.2";
    data.InternetStatus = page::kConnectedText;
    data.MemorySize = "1.9 GB";
    data.DiskSize = "7.2 GB";
    data.WebJQ = "http://127.0.0.1:1243/static/jquery.js";
    return data;
}

tmpl::Template prepare() {
    return tmpl::Template::parse(page::kPrintPageTemplateName, page::printPageTemplate).value();
}

void BM_Parse(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tmpl::Template::parse(page::kPrintPageTemplateName, page::printPageTemplate));
    }
}
BENCHMARK(BM_Parse);

void BM_Render(benchmark::State& state) {
    const tmpl::Template page = prepare();
    const page::PageData data = sampleData();
    const page::PageDataView view(data);
    for (auto _ : state) {
        NullSink sink;
        benchmark::DoNotOptimize(page.render(view, sink));
    }
}
BENCHMARK(BM_Render);

void BM_ParseAndRender(benchmark::State& state) {
    const page::PageData data = sampleData();
    const page::PageDataView view(data);
    for (auto _ : state) {
        const auto page =
            tmpl::Template::parse(page::kPrintPageTemplateName, page::printPageTemplate);
        NullSink sink;
        benchmark::DoNotOptimize(page.value().render(view, sink));
    }
}
BENCHMARK(BM_ParseAndRender);

// Reference: the page's text split at its actions once, outside the loop; each iteration
// appends the pieces of the connected page and the values to one string: no lookup, no
// comparison.
void BM_ReferenceConcatenate(benchmark::State& state) {
    const page::PageData data = sampleData();
    const std::string_view text = page::printPageTemplate;
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (std::size_t at = text.find("{{"); at != std::string_view::npos;
         at = text.find("{{", from)) {
        pieces.push_back(text.substr(from, at - from));
        from = text.find("}}", at) + 2;
    }
    pieces.push_back(text.substr(from));
    const std::string* values[] = {&data.WebJQ,      &data.QRCode,    &data.DeviceID,
                                   &data.MACAddress, &data.IPAddress, &data.InternetStatus,
                                   &data.MemorySize, &data.DiskSize};
    for (auto _ : state) {
        std::string out;
        out.reserve(text.size() + 2048);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i == 10) continue;  // the disabled button's branch
            out.append(pieces[i]);
            if (i < 8) out.append(*values[i]);
        }
        NullSink sink;
        benchmark::DoNotOptimize(sink.write(out));
    }
}
BENCHMARK(BM_ReferenceConcatenate);

}  // namespace
