// CPU cost of the page's QR image: encodeQr, renderPng and encodeBase64, alone and together,
// next to a reference measured in the same run: libqrencode for the symbol and zlib for the
// image data, with the compressor set up anew for each image.

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <malloc.h>
#include <qrencode.h>
#include <zlib.h>
#include <qrcodegen/qrcodegen.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "png/pixel_rows.hpp"
#include "png/png_writer.hpp"
#include "qr/bit_line.hpp"
#include "qr/mask_choice.hpp"
#include "qr/penalty_rules.hpp"
#include "qr/qr_encode.hpp"
#include "qr/segment_plan.hpp"
#include "text/base64.hpp"

namespace {

using namespace qrlabel::qr;
using namespace qrlabel::png;
namespace text = qrlabel::text;

// A 40-byte label URL (version 3), a 1,000-byte text (version 25 split; 26 as one byte
// segment), and the largest payload that fits version 40 as one byte segment.
std::string labelPayload() { return "https://qr.example.net/device/VLM-00042A"; }

std::string longPayload(std::size_t length) {
    const std::string words = "device label qr code 0123456789 abcdefghijklmnopqrstuvwxyz ";
    std::string s;
    while (s.size() < length) {
        s += words;
    }
    s.resize(length);
    return s;
}

const std::string& payload(int which) {
    static const std::string payloads[] = {labelPayload(), longPayload(1000), longPayload(2331)};
    return payloads[which];
}

void nameArgs(benchmark::internal::Benchmark* b) { b->ArgName("payload")->Arg(0)->Arg(1)->Arg(2); }

QrSymbol encodeOrDie(const std::string& text) { return encodeQr(text).value(); }

void BM_EncodeQr(benchmark::State& state) {
    const std::string& text = payload(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(encodeQr(text));
    }
    state.SetLabel("version " + std::to_string(encodeOrDie(text).version));
}
BENCHMARK(BM_EncodeQr)->Apply(nameArgs);

// The library alone: with no mask given it builds, scores and undoes all eight; with mask 0
// given it builds once. encodeQr has it build once with mask 0, then scores the eight masked
// candidates itself and takes the winner's modules as the symbol, with no second build.
// BM_EncodeQr against BM_LibraryEncodeChoosingMask is what withBestMask's own scoring is
// worth: the whole encoding against the library left to choose the mask.
void encodeWithLibrary(benchmark::State& state, int mask) {
    const std::string& text = payload(static_cast<int>(state.range(0)));
    const std::vector<qrcodegen::QrSegment> segments{
        qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end()))};
    for (auto _ : state) {
        benchmark::DoNotOptimize(qrcodegen::QrCode::encodeSegments(
            segments, qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, mask, false));
    }
}

void BM_LibraryEncodeChoosingMask(benchmark::State& state) { encodeWithLibrary(state, -1); }
BENCHMARK(BM_LibraryEncodeChoosingMask)->Apply(nameArgs);

void BM_LibraryEncodeWithMask0(benchmark::State& state) { encodeWithLibrary(state, 0); }
BENCHMARK(BM_LibraryEncodeWithMask0)->Apply(nameArgs);

// The library building the symbol from our split at our version with mask 0, as encodeQr
// asks it to; the rest of encodeQr's time is the split and the mask choice.
void BM_LibraryEncodeSplitWithMask0(benchmark::State& state) {
    const std::string& text = payload(static_cast<int>(state.range(0)));
    const SymbolPlan plan = planSymbol(text).value();
    for (auto _ : state) {
        benchmark::DoNotOptimize(qrcodegen::QrCode::encodeSegments(
            makeQrSegments(text, plan.segmentation), qrcodegen::QrCode::Ecc::MEDIUM, plan.version,
            plan.version, 0, false));
    }
}
BENCHMARK(BM_LibraryEncodeSplitWithMask0)->Apply(nameArgs);

// The mask choice alone, on the mask-0 symbol of our split and on that of one byte segment:
// its pruning makes its cost depend on the symbol's modules.
void chooseMask(benchmark::State& state, bool split) {
    const std::string& text = payload(static_cast<int>(state.range(0)));
    const SymbolPlan plan = planSymbol(text).value();
    const std::vector<qrcodegen::QrSegment> segments =
        split ? makeQrSegments(text, plan.segmentation)
              : std::vector<qrcodegen::QrSegment>{qrcodegen::QrSegment::makeBytes(
                    std::vector<std::uint8_t>(text.begin(), text.end()))};
    const qrcodegen::QrCode first = qrcodegen::QrCode::encodeSegments(
        segments, qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, 0, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(withBestMask(first));
    }
    state.SetLabel("version " + std::to_string(first.getVersion()));
}

void BM_ChooseMaskSplit(benchmark::State& state) { chooseMask(state, true); }
BENCHMARK(BM_ChooseMaskSplit)->Apply(nameArgs);

void BM_ChooseMaskOneByteSegment(benchmark::State& state) { chooseMask(state, false); }
BENCHMARK(BM_ChooseMaskOneByteSegment)->Apply(nameArgs);

// The two parts of the penalty over the eight candidates of one symbol (the library's own,
// one byte segment). withBestMask scores every candidate without the finder-like patterns
// first and counts those only while they can still change the choice, on the grounds that
// they cost the most where the time goes, in the larger symbols: BM_ScoreFinders against
// BM_ScoreWithoutFinders.
std::vector<BitGrid> candidateGrids(int which) {
    const std::string& text = payload(which);
    const std::vector<qrcodegen::QrSegment> segments{
        qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end()))};
    std::vector<BitGrid> grids;
    for (int mask = 0; mask < 8; ++mask) {
        const qrcodegen::QrCode qr = qrcodegen::QrCode::encodeSegments(
            segments, qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, mask, false);
        grids.push_back(
            toBitGrid(qr.getSize(), [&qr](int x, int y) { return qr.getModule(x, y); }));
    }
    return grids;
}

void scoreCandidates(benchmark::State& state, long (*score)(const BitGrid&)) {
    const std::vector<BitGrid> grids = candidateGrids(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const BitGrid& grid : grids) {
            benchmark::DoNotOptimize(score(grid));
        }
    }
}

void BM_ScoreWithoutFinders(benchmark::State& state) {
    scoreCandidates(state, scoreWithoutFinders);
}
BENCHMARK(BM_ScoreWithoutFinders)->Apply(nameArgs);

void BM_ScoreFinders(benchmark::State& state) { scoreCandidates(state, scoreFinders); }
BENCHMARK(BM_ScoreFinders)->Apply(nameArgs);

// The segmentation step alone: the fewest-bits split for each range of count widths that
// the payload may need, and the smallest version that holds it.
void BM_PlanSymbol(benchmark::State& state) {
    const std::string& text = payload(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(planSymbol(text));
    }
    const SymbolPlan plan = planSymbol(text).value();
    state.SetLabel(std::to_string(text.size()) + " bytes, " +
                   std::to_string(plan.segmentation.segments.size()) + " segments, version " +
                   std::to_string(plan.version));
}
BENCHMARK(BM_PlanSymbol)->Apply(nameArgs);

void BM_RenderPng(benchmark::State& state) {
    const QrSymbol qr = encodeOrDie(payload(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(renderPng(qr));
    }
    state.SetLabel(std::to_string(renderPng(qr).value().size()) + " bytes");
}
BENCHMARK(BM_RenderPng)->Apply(nameArgs);

void BM_EncodeBase64(benchmark::State& state) {
    const std::string png =
        renderPng(encodeOrDie(payload(static_cast<int>(state.range(0))))).value();
    for (auto _ : state) {
        benchmark::DoNotOptimize(text::encodeBase64(png));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(png.size()));
}
BENCHMARK(BM_EncodeBase64)->Apply(nameArgs);

void BM_QrPng(benchmark::State& state) {
    const std::string& text = payload(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(renderPng(encodeQr(text).value()));
    }
}
BENCHMARK(BM_QrPng)->Apply(nameArgs);

void BM_QrPngBase64(benchmark::State& state) {
    const std::string& text = payload(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(text::encodeBase64(renderPng(encodeQr(text).value()).value()));
    }
}
BENCHMARK(BM_QrPngBase64)->Apply(nameArgs);

//----------------------------------------------------------------------------------------------
// Direct zlib: the same chunks written here, the image data compressed in one call. Used with
// a compressor reused per thread (renderPng does the same with libdeflate) and with one set up
// anew per image (the reference).

void appendChunk(std::string& png, const char* type, const std::string& data) {
    const auto putUint32 = [&png](std::uint32_t v) {
        png += static_cast<char>(v >> 24);
        png += static_cast<char>(v >> 16);
        png += static_cast<char>(v >> 8);
        png += static_cast<char>(v);
    };
    putUint32(static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = png.size();
    png.append(type, 4);
    png += data;
    putUint32(
        static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(png.data() + typeAt),
                                         static_cast<uInt>(4 + data.size()))));
}

// `stream` is at the start of a level-9 stream; `rows` holds 300 rows with filter bytes.
std::string writeZlibPng(z_stream& stream, std::vector<std::uint8_t>& rows) {
    std::string compressed(deflateBound(&stream, rows.size()), '\0');
    stream.next_in = rows.data();
    stream.avail_in = static_cast<uInt>(rows.size());
    stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    deflate(&stream, Z_FINISH);
    compressed.resize(stream.total_out);

    std::string png = "\x89PNG\r\n\x1a\n";
    appendChunk(png, "IHDR", std::string("\0\0\x01\x2c\0\0\x01\x2c\x01\x03\0\0\0", 13));
    appendChunk(png, "PLTE", std::string("\xff\xff\xff\0\0\0", 6));
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", "");
    return png;
}

struct ReusedDeflater {
    z_stream stream{};
    ReusedDeflater() { deflateInit(&stream, 9); }
    ~ReusedDeflater() { deflateEnd(&stream); }
};

void BM_ZlibPngReusedCompressor(benchmark::State& state) {
    const QrSymbol qr = encodeOrDie(payload(static_cast<int>(state.range(0))));
    thread_local ReusedDeflater deflater;
    for (auto _ : state) {
        std::vector<std::uint8_t> rows = buildPixelRows(qr, kImageSize);
        deflateReset(&deflater.stream);
        benchmark::DoNotOptimize(writeZlibPng(deflater.stream, rows));
    }
}
BENCHMARK(BM_ZlibPngReusedCompressor)->Apply(nameArgs);

// Reference: libqrencode's symbol, the same pixel mapping, zlib set up for each image.
std::string writeReferencePng(const std::string& text) {
    QRcode* qr =
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
    if (qr == nullptr) {
        return {};
    }
    const int n = qr->width;
    const double q = n / 300.0;
    std::vector<std::uint8_t> rows(300 * 39, 0);
    for (int y = 0; y < 300; ++y) {
        const auto r = static_cast<int>(y * q);
        for (int x = 0; x < 300; ++x) {
            if ((qr->data[r * n + static_cast<int>(x * q)] & 1) != 0) {
                rows[static_cast<std::size_t>(y * 39 + 1 + x / 8)] |=
                    static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    QRcode_free(qr);
    z_stream stream{};
    deflateInit(&stream, 9);
    std::string png = writeZlibPng(stream, rows);
    deflateEnd(&stream);
    return png;
}

void BM_ReferenceQrencodeZlib(benchmark::State& state) {
    const std::string& text = payload(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(writeReferencePng(text));
    }
    state.SetLabel(std::to_string(writeReferencePng(text).size()) + " bytes");
}
BENCHMARK(BM_ReferenceQrencodeZlib)->Apply(nameArgs);

//----------------------------------------------------------------------------------------------
// Where the level-9 compressor of an image comes from (libdeflate allocates some 250 KiB of
// tables for it), each at 1 and at 16 threads rendering at once: allocated for each image and
// freed after it; taken from a shared pool of idle compressors and put back; kept by each
// thread for its life (what a connection's thread held before). Only the image data is
// compressed, so the difference between the three is the cost of the compressor's source.

std::vector<std::uint8_t> labelRows() {
    return buildPixelRows(encodeOrDie(payload(0)), kImageSize);
}

std::size_t compressRows(libdeflate_compressor* compressor, const std::vector<std::uint8_t>& rows,
                         std::vector<std::uint8_t>& out) {
    return libdeflate_zlib_compress(compressor, rows.data(), rows.size(), out.data(), out.size());
}

void BM_DeflateCompressorPerImage(benchmark::State& state) {
    const std::vector<std::uint8_t> rows = labelRows();
    std::vector<std::uint8_t> out(rows.size() + 1024);
    for (auto _ : state) {
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
        benchmark::DoNotOptimize(compressRows(compressor, rows, out));
        libdeflate_free_compressor(compressor);
    }
}
BENCHMARK(BM_DeflateCompressorPerImage)->Threads(1)->Threads(16)->UseRealTime();

struct IdleCompressors {
    std::mutex mutex;
    std::vector<libdeflate_compressor*> idle;
};

void BM_DeflateCompressorPooled(benchmark::State& state) {
    static IdleCompressors pool;
    const std::vector<std::uint8_t> rows = labelRows();
    std::vector<std::uint8_t> out(rows.size() + 1024);
    for (auto _ : state) {
        libdeflate_compressor* compressor = nullptr;
        {
            const std::lock_guard lock(pool.mutex);
            if (!pool.idle.empty()) {
                compressor = pool.idle.back();
                pool.idle.pop_back();
            }
        }
        if (compressor == nullptr) compressor = libdeflate_alloc_compressor(9);
        benchmark::DoNotOptimize(compressRows(compressor, rows, out));
        const std::lock_guard lock(pool.mutex);
        pool.idle.push_back(compressor);
    }
}
BENCHMARK(BM_DeflateCompressorPooled)->Threads(1)->Threads(16)->UseRealTime();

void BM_DeflateCompressorPerThread(benchmark::State& state) {
    const std::vector<std::uint8_t> rows = labelRows();
    std::vector<std::uint8_t> out(rows.size() + 1024);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
    for (auto _ : state) {
        benchmark::DoNotOptimize(compressRows(compressor, rows, out));
    }
    libdeflate_free_compressor(compressor);
}
BENCHMARK(BM_DeflateCompressorPerThread)->Threads(1)->Threads(16)->UseRealTime();

// Allocated for each image as above, with blocks of 128 KiB and more mapped for themselves
// (glibc's default threshold, held there), so every compressor is mapped, faulted in and
// unmapped. The setting stays for the rest of the process, so this runs last.
void BM_DeflateCompressorPerImageMapped(benchmark::State& state) {
    if (state.thread_index() == 0) ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    BM_DeflateCompressorPerImage(state);
}
BENCHMARK(BM_DeflateCompressorPerImageMapped)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
