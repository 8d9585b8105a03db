#include "png/png_writer.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "png/pixel_rows.hpp"

namespace qrlabel::png {
namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
constexpr std::size_t kSignatureBytes = 8;
// Length, type and CRC around each chunk's data.
constexpr std::size_t kChunkFrameBytes = 12;
constexpr std::size_t kHeaderBytes = 13;
// Palette entry 0 is white (light modules), entry 1 black (dark modules).
constexpr char kPalette[] = "\xff\xff\xff\x00\x00\x00";
constexpr std::size_t kPaletteBytes = 6;
constexpr int kBitDepth = 1;
constexpr int kColourTypeIndexed = 3;
// libdeflate's level 9 is the counterpart of zlib's highest level: its stream header carries
// FLEVEL 3, and its output is smaller than zlib's own at 9. Its levels 10..12 search far longer.
constexpr int kCompressionLevel = 9;
// Two renders at once keep their compressors from one request to the next; on the device,
// where a person asks for a page to print a label, more at once are rare.
constexpr std::size_t kIdleCompressorsKept = 2;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// Compressors of renders that ended, for the next renders. A compressor keeps no state from
// one image to the next, but allocating its tables (some 250 KiB) and faulting them in costs
// about as much as compressing one small image. The pool lives as long as the process, not
// as long as a connection, so an idle connection holds none; at most kIdleCompressorsKept
// wait here, and those go too when the service releases its idle memory. A render that finds
// the pool empty allocates its own, so renders never wait for each other.
class CompressorPool {
public:
    Compressor take() {
        {
            const std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                Compressor compressor = std::move(idle_.back());
                idle_.pop_back();
                return compressor;
            }
        }
        return Compressor(libdeflate_alloc_compressor(kCompressionLevel));
    }

    // Keeps `compressor` for the next render, or frees it when kIdleCompressorsKept wait
    // already.
    void giveBack(Compressor compressor) noexcept {
        {
            const std::lock_guard lock(mutex_);
            if (idle_.size() < kIdleCompressorsKept) {
                idle_.push_back(std::move(compressor));  // within the reserved capacity
                return;
            }
        }
        compressor.reset();
    }

    void releaseIdle() noexcept {
        const std::lock_guard lock(mutex_);
        idle_.clear();
    }

    CompressorPool() { idle_.reserve(kIdleCompressorsKept); }

private:
    std::mutex mutex_;
    std::vector<Compressor> idle_;  // at most kIdleCompressorsKept, within its capacity
};

CompressorPool& compressorPool() {
    static CompressorPool pool;
    return pool;
}

void putUint32(char* at, std::uint32_t value) {
    at[0] = static_cast<char>(value >> 24);
    at[1] = static_cast<char>(value >> 16);
    at[2] = static_cast<char>(value >> 8);
    at[3] = static_cast<char>(value);
}

// Frames the `length` data bytes that the caller placed at png[at + 8] as a chunk of `type`:
// writes the length and type before them and the CRC of type and data after them.
// Precondition: png has room for the whole frame.
void frameChunk(std::string& png, std::size_t at, const char* type, std::size_t length) {
    char* chunk = png.data() + at;
    putUint32(chunk, static_cast<std::uint32_t>(length));
    std::copy(type, type + 4, chunk + 4);
    const uLong crc =
        crc32(0L, reinterpret_cast<const Bytef*>(chunk + 4), static_cast<uInt>(4 + length));
    putUint32(chunk + 8 + length, static_cast<std::uint32_t>(crc));
}

// The PNG of `rows` (buildPixelRows' data for `size`), or empty if `rows` would not compress
// into libdeflate's bound, which it always does.
std::string writePng(libdeflate_compressor* compressor, const std::vector<std::uint8_t>& rows,
                     int size) {
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor, rows.size());
    const std::size_t headerAt = kSignatureBytes;
    const std::size_t paletteAt = headerAt + kChunkFrameBytes + kHeaderBytes;
    const std::size_t dataAt = paletteAt + kChunkFrameBytes + kPaletteBytes;
    // The image data is compressed straight into its place in the file, which is sized for
    // the bound first and cut to the end chunk afterwards.
    std::string png(dataAt + kChunkFrameBytes + bound + kChunkFrameBytes, '\0');
    std::copy(kSignature, kSignature + kSignatureBytes, png.data());

    char* header = png.data() + headerAt + 8;
    putUint32(header, static_cast<std::uint32_t>(size));
    putUint32(header + 4, static_cast<std::uint32_t>(size));
    header[8] = static_cast<char>(kBitDepth);
    header[9] = static_cast<char>(kColourTypeIndexed);
    // header[10..12] stay 0: deflate compression, adaptive filtering method, no interlace.
    frameChunk(png, headerAt, "IHDR", kHeaderBytes);

    std::copy(kPalette, kPalette + kPaletteBytes, png.data() + paletteAt + 8);
    frameChunk(png, paletteAt, "PLTE", kPaletteBytes);

    const std::size_t compressed = libdeflate_zlib_compress(compressor, rows.data(), rows.size(),
                                                            png.data() + dataAt + 8, bound);
    if (compressed == 0) {
        return {};
    }
    frameChunk(png, dataAt, "IDAT", compressed);

    const std::size_t endAt = dataAt + kChunkFrameBytes + compressed;
    frameChunk(png, endAt, "IEND", 0);
    png.resize(endAt + kChunkFrameBytes);
    return png;
}

}  // namespace

sys::Result<std::string> renderPng(const qr::QrSymbol& symbol, int size) {
    using R = sys::Result<std::string>;
    if (size < 1 || size > kMaxImageSize) {
        return R::failure(kImageSizeText);
    }
    try {
        Compressor compressor = compressorPool().take();
        if (!compressor) {
            return R::failure(kPngFailedText);
        }
        std::string png = writePng(compressor.get(), buildPixelRows(symbol, size), size);
        compressorPool().giveBack(std::move(compressor));
        if (png.empty()) {
            return R::failure(kPngFailedText);
        }
        return R::success(std::move(png));
    } catch (const std::bad_alloc&) {
        return R::failure(kPngFailedText);
    }
}

void releaseIdleCompressors() noexcept { compressorPool().releaseIdle(); }

}  // namespace qrlabel::png
