#include "qrpng/png_zlib.hpp"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qrpng/pixel_rows.hpp"
#include "qrpng/png_chunks.hpp"

namespace qrlabel::qrpng {
namespace {

constexpr const char* kZlibFailedText = "PNG compression failed";

constexpr char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
constexpr std::size_t kHeaderBytes = 13;
constexpr std::uint8_t kColourTypeIndexed = 3;

// One compressor per thread, made on first use and reset for each image: setting one up
// allocates and clears a few hundred kilobytes. Level 9, 32 KiB window, zlib's default
// memory level and strategy.
class Deflater {
public:
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (ready_) {
            deflateEnd(&stream_);
        }
    }

    // A compressor at the start of a new stream, or nullptr when zlib cannot make one.
    z_stream* fresh() {
        if (!ready_) {
            stream_ = z_stream{};
            ready_ = deflateInit2(&stream_, kCompressionLevel, Z_DEFLATED, 15, 8,
                                  Z_DEFAULT_STRATEGY) == Z_OK;
            return ready_ ? &stream_ : nullptr;
        }
        return deflateReset(&stream_) == Z_OK ? &stream_ : nullptr;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

void putUint32(char* at, std::uint32_t value) {
    at[0] = static_cast<char>(value >> 24);
    at[1] = static_cast<char>(value >> 16);
    at[2] = static_cast<char>(value >> 8);
    at[3] = static_cast<char>(value);
}

// Fills in the length and the CRC of the chunk whose type starts at `typeAt` in `png` and
// whose `dataLength` bytes follow it; the CRC (zlib's CRC-32) covers type and data.
void sealChunk(std::string& png, std::size_t typeAt, std::size_t dataLength) {
    char* base = png.data();
    putUint32(base + typeAt - 4, static_cast<std::uint32_t>(dataLength));
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(base + typeAt),
                           static_cast<uInt>(4 + dataLength));
    putUint32(base + typeAt + 4 + dataLength, static_cast<std::uint32_t>(crc));
}

// Appends a chunk with room for its length and CRC; returns the offset of its type.
std::size_t openChunk(std::string& png, const char* type, std::size_t dataLength) {
    png.append(4, '\0');
    const std::size_t typeAt = png.size();
    png.append(type, 4);
    png.append(dataLength + 4, '\0');
    return typeAt;
}

}  // namespace

sys::Result<std::string> writePngWithZlib(const qrcodegen::QrCode& qr, int size) {
    using R = sys::Result<std::string>;
    thread_local Deflater deflater;
    z_stream* stream = deflater.fresh();
    if (stream == nullptr) {
        return R::failure(kZlibFailedText);
    }
    std::vector<std::uint8_t> rows = buildPixelRows(qr, size);
    const uLong bound = deflateBound(stream, static_cast<uLong>(rows.size()));

    std::string png;
    png.reserve(sizeof kSignature + 4 * kChunkOverhead + kHeaderBytes + sizeof kPalette + bound);
    png.append(kSignature, sizeof kSignature);

    const std::size_t header = openChunk(png, "IHDR", kHeaderBytes);
    char* field = png.data() + header + 4;
    putUint32(field, static_cast<std::uint32_t>(size));
    putUint32(field + 4, static_cast<std::uint32_t>(size));
    field[8] = static_cast<char>(kBitDepth);
    field[9] = static_cast<char>(kColourTypeIndexed);
    // field[10..12]: compression method 0, filter method 0, no interlace.
    sealChunk(png, header, kHeaderBytes);

    const std::size_t palette = openChunk(png, "PLTE", sizeof kPalette);
    std::memcpy(png.data() + palette + 4, kPalette, sizeof kPalette);
    sealChunk(png, palette, sizeof kPalette);

    // Compress straight into the IDAT chunk: deflateBound leaves room for the whole stream.
    const std::size_t data = openChunk(png, "IDAT", bound);
    stream->next_in = rows.data();
    stream->avail_in = static_cast<uInt>(rows.size());
    stream->next_out = reinterpret_cast<Bytef*>(png.data() + data + 4);
    stream->avail_out = static_cast<uInt>(bound);
    if (deflate(stream, Z_FINISH) != Z_STREAM_END) {
        return R::failure(kZlibFailedText);
    }
    const std::size_t compressed = stream->total_out;
    png.resize(data + 4 + compressed + 4);
    sealChunk(png, data, compressed);

    const std::size_t end = openChunk(png, "IEND", 0);
    sealChunk(png, end, 0);
    return R::success(std::move(png));
}

}  // namespace qrlabel::qrpng
