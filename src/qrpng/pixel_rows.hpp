#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qrpng/qr_symbol.hpp"

namespace qrlabel::qrpng {

// Bytes of one packed image row: `size` pixels, 8 to a byte, the last byte padded with zeros.
std::size_t packedRowBytes(int size);

// The raw image data of a PNG: `size` rows, each the filter-type byte 0 (None) followed by
// packedRowBytes(size) bytes, pixels most significant bit first, 1 = dark. Pixel (x, y) is
// dark iff module (floor(x * q), floor(y * q)) is dark, q = n / size computed once in double
// precision and each product truncated toward zero; no quiet zone.
// Precondition: size >= 1 and size * (1 + packedRowBytes(size)) fits in std::size_t.
std::vector<std::uint8_t> buildPixelRows(const QrSymbol& symbol, int size);

}  // namespace qrlabel::qrpng
