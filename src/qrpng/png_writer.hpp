#pragma once

#include <qrcodegen/qrcodegen.hpp>
#include <string>

#include "sys/result.hpp"

namespace qrlabel::qrpng {

inline constexpr int kImageSize = 300;
// The largest side accepted: the raw rows of such an image still fit a 32-bit size_t.
inline constexpr int kMaxImageSize = 65535;

inline constexpr const char* kImageSizeText = "image size out of range";
inline constexpr const char* kPngFailedText = "PNG encoding failed";

// The symbol as a `size` x `size` PNG, with no quiet zone: pixel (x, y) is dark iff module
// (floor(x * q), floor(y * q)) is, q = n / size in double precision. Indexed colour, bit
// depth 1, palette {white, black}, no row filter, zlib level 9, no other chunks.
// Fails with kImageSizeText unless 1 <= size <= kMaxImageSize, and with kPngFailedText when
// libpng reports an error (out of memory).
sys::Result<std::string> renderPng(const qrcodegen::QrCode& qr, int size = kImageSize);

}  // namespace qrlabel::qrpng
