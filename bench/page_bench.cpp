// CPU cost of one print page without the ICMP wait: read the identifier file, QR code, PNG,
// base64, prepare the template and render the page, with stand-in probes, into a response
// that drops the bytes. Next to it, in the same run, a reference for the QR image alone:
// libqrencode's symbol, the same 300 x 300 pixel mapping and a zlib level-9 compressor set up
// for each image, then base64.
//   cmake --preset bench && cmake --build build/bench --target page_bench -j2
//   build/bench/bench/page_bench

#include <benchmark/benchmark.h>
#include <qrencode.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "http/response_writer.hpp"
#include "page/print_page_handler.hpp"
#include "text/base64.hpp"

namespace {

using namespace qrlabel;

// 0: a 40-byte label (version 3), 1: 1,000 bytes (version 25 split into 41 segments; 26 as
// one byte segment), 2: 2,331 bytes (version 40, 93 segments).
std::string payload(int which) {
    if (which == 0) return "https://qr.example.net/device/VLM-00042A";
    const std::size_t length = which == 1 ? 1000 : 2331;
    std::string text;
    while (text.size() < length) text += "device label 0123456789 abcdefghijklmnopqrstuvwxyz ";
    text.resize(length);
    return text;
}

void payloadArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("payload")->Arg(0)->Arg(1)->Arg(2);
}

// A response whose client takes every byte and keeps none.
class NullResponseWriter final : public http::ResponseWriter {
public:
    beast::http::fields& header() override { return fields_; }
    void setLocation(const http::LocationParts&) override {}
    bool write(std::string_view bytes) override {
        written += bytes.size();
        return true;
    }
    bool writeFile(int, std::uint64_t, std::uint64_t) override { return false; }
    std::size_t written = 0;

protected:
    void doWriteHeader(beast::http::status, std::source_location) override {}

private:
    beast::http::fields fields_;
};

page::DeviceProbes fakeProbes() {
    return page::DeviceProbes{
        .getNetworkIdentity =
            [] {
                return probes::NetworkIdentity{"02:00:00:0a:0b:0c", "10.0.0.2"};
            },
        .checkInternetConnection = [] { return true; },
        .getMemorySize = [] { return std::string("1.9 GB"); },
        .getDiskSize = [] { return std::string("7.2 GB"); },
    };
}

void BM_WholePage(benchmark::State& state) {
    // A file of this process's own: two benchmarks run at once (say, two builds compared)
    // would otherwise rewrite each other's identifier under their pages.
    const std::string path = "/tmp/qrlabel-page-bench-id." + std::to_string(::getpid());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << payload(static_cast<int>(state.range(0)));
    Settings settings;
    settings.PcdnFile = path;
    const page::DeviceProbes probes = fakeProbes();
    std::size_t pageBytes = 0;
    for (auto _ : state) {
        NullResponseWriter response;
        page::servePrintPageWith(response, settings, probes);
        pageBytes = response.written;
        benchmark::DoNotOptimize(pageBytes);
    }
    state.SetLabel(std::to_string(pageBytes) + " page bytes");
    std::remove(path.c_str());
}
BENCHMARK(BM_WholePage)->Apply(payloadArgs)->Unit(benchmark::kMicrosecond);

// Reference: the QR image by libqrencode and zlib, compressor set up for each image.
std::string referenceQrImageBase64(const std::string& text) {
    constexpr int kSize = 300;
    constexpr int kRowBytes = 1 + (kSize + 7) / 8;
    QRcode* qr =
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
    if (qr == nullptr) return {};
    const int n = qr->width;
    const double q = n / static_cast<double>(kSize);
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(kSize * kRowBytes), 0);
    for (int y = 0; y < kSize; ++y) {
        const std::uint8_t* moduleRow = qr->data + static_cast<int>(y * q) * n;
        std::uint8_t* row = rows.data() + y * kRowBytes + 1;
        for (int x = 0; x < kSize; ++x) {
            if (moduleRow[static_cast<int>(x * q)] & 1) {
                row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
            }
        }
    }
    QRcode_free(qr);

    z_stream stream{};
    deflateInit(&stream, 9);
    std::string idat(deflateBound(&stream, rows.size()), '\0');
    stream.next_in = rows.data();
    stream.avail_in = static_cast<uInt>(rows.size());
    stream.next_out = reinterpret_cast<Bytef*>(idat.data());
    stream.avail_out = static_cast<uInt>(idat.size());
    deflate(&stream, Z_FINISH);
    idat.resize(stream.total_out);
    deflateEnd(&stream);

    std::string png = "\x89PNG\r\n\x1a\n";
    const auto chunk = [&png](const char* type, const std::string& data) {
        const auto put32 = [&png](std::uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>(v >> shift);
        };
        put32(static_cast<std::uint32_t>(data.size()));
        const std::size_t typeAt = png.size();
        png.append(type, 4).append(data);
        put32(
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + typeAt),
                                             static_cast<uInt>(png.size() - typeAt))));
    };
    chunk("IHDR", std::string("\0\0\x01\x2c\0\0\x01\x2c\x01\x03\0\0\0", 13));
    chunk("PLTE", std::string("\xff\xff\xff\0\0\0", 6));
    chunk("IDAT", idat);
    chunk("IEND", "");
    return text::encodeBase64(png);
}

void BM_ReferenceQrencodeZlib(benchmark::State& state) {
    const std::string text = payload(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(referenceQrImageBase64(text));
}
BENCHMARK(BM_ReferenceQrencodeZlib)->Apply(payloadArgs)->Unit(benchmark::kMicrosecond);

}  // namespace
