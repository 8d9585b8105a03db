#pragma once

#include <qrcodegen/qrcodegen.hpp>
#include <string>

#include "sys/result.hpp"

namespace qrlabel::qrpng {

inline constexpr int kImageSize = 300;

// The symbol as a `size` x `size` PNG, with no quiet zone: pixel (x, y) is dark iff module
// (floor(x * q), floor(y * q)) is, q = n / size in double precision. Indexed colour, bit
// depth 1, palette {white, black}, no row filter, zlib level 9, no other chunks.
sys::Result<std::string> renderPng(const qrcodegen::QrCode& qr, int size = kImageSize);

}  // namespace qrlabel::qrpng
