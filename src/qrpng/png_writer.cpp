#include "qrpng/png_writer.hpp"

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "qrpng/pixel_rows.hpp"

namespace qrlabel::qrpng {
namespace {

// Palette entry 0 is white (light modules), entry 1 black (dark modules).
constexpr png_color kPalette[] = {{255, 255, 255}, {0, 0, 0}};
constexpr int kBitDepth = 1;
constexpr int kCompressionLevel = 9;  // zlib's highest

// libpng leaves every error through longjmp, which must not cross a C++ frame with
// destructors to run: this handler jumps back silently (nothing is logged), and the only frame
// it crosses is writeImage's.
[[noreturn]] void jumpOnError(png_structp png, png_const_charp /*message*/) {
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp /*png*/, png_const_charp /*message*/) {}

void appendToString(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    bool appended = true;
    try {
        out->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        appended = false;
    }
    // Outside the handler: png_error jumps, and no exception may be in flight then.
    if (!appended) {
        png_error(png, "out of memory");
    }
}

void flushNothing(png_structp /*png*/) {}

// The setjmp frame. Every local here is trivially destructible, so the jump back from an error
// skips no destructor. `rows` is buildPixelRows' data. Returns false when libpng reported an
// error.
bool writeImage(png_structp png, png_infop info, std::string* out, const std::uint8_t* rows,
                int size) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_write_fn(png, out, appendToString, flushNothing);
    const auto side = static_cast<png_uint_32>(size);
    png_set_IHDR(png, info, side, side, kBitDepth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, kPalette, 2);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, kCompressionLevel);
    png_write_info(png, info);
    const std::size_t stride = 1 + packedRowBytes(size);
    for (std::size_t y = 0; y < static_cast<std::size_t>(size); ++y) {
        // Past our filter byte: libpng writes its own (None, as set above).
        png_write_row(png, rows + y * stride + 1);
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

sys::Result<std::string> renderPng(const qrcodegen::QrCode& qr, int size) {
    using R = sys::Result<std::string>;
    if (size < 1 || size > kMaxImageSize) {
        return R::failure(kImageSizeText);
    }
    const std::vector<std::uint8_t> rows = buildPixelRows(qr, size);
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, ignoreWarning);
    if (png == nullptr) {
        return R::failure(kPngFailedText);
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return R::failure(kPngFailedText);
    }
    std::string out;
    const bool written = writeImage(png, info, &out, rows.data(), size);
    png_destroy_write_struct(&png, &info);
    if (!written) {
        return R::failure(kPngFailedText);
    }
    return R::success(std::move(out));
}

}  // namespace qrlabel::qrpng
