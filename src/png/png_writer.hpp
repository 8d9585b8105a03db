// Draws a QR symbol as a 1-bit PNG image.

#pragma once

#include <string>

#include "qr/qr_symbol.hpp"
#include "sys/result.hpp"

namespace qrlabel::png {

inline constexpr int kImageSize = 300;
// The largest side accepted: the raw rows of such an image still fit a 32-bit size_t.
inline constexpr int kMaxImageSize = 65535;

inline constexpr const char* kImageSizeText = "image size out of range";
inline constexpr const char* kPngFailedText = "PNG encoding failed";

// The symbol as a `size` x `size` PNG, with no quiet zone, its pixels mapped from modules as
// buildPixelRows maps them (pixel_rows.hpp). Chunks IHDR (indexed colour, bit depth 1, no
// interlace), PLTE {white, black}, one IDAT, IEND and nothing else; every row filtered with
// None; the image data one zlib stream compressed at level 9, the highest of zlib's 1..9
// scale, which its header declares (FLEVEL 3).
// Fails with kImageSizeText unless 1 <= size <= kMaxImageSize, and with kPngFailedText when
// memory runs out.
// Thread-safe. The compressor of a render comes from a small pool shared by all threads (see
// releaseIdleCompressors) and goes back to it afterwards.
sys::Result<std::string> renderPng(const qr::QrSymbol& symbol, int size = kImageSize);

// Frees the compressors that renders which ended left for the next ones, some 250 KiB each:
// for when the service has nothing to do. Renders in progress keep theirs.
void releaseIdleCompressors() noexcept;

}  // namespace qrlabel::png
