// Scales a QR symbol to a PNG's raw 1-bit rows.

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qr/qr_symbol.hpp"

namespace qrlabel::png {

// The raw image data of a PNG: `size` rows, each the filter-type byte 0 (None) followed by
// ceil(size / 8) bytes, 8 pixels to a byte, most significant bit first, 1 = dark, the last
// byte padded with zeros. Pixel (x, y) is dark iff module (floor(x * q), floor(y * q)) is
// dark, q = n / size computed once in double precision and each product truncated toward
// zero; no quiet zone. Precondition: size >= 1 and size * (1 + ceil(size / 8)) fits in
// std::size_t.
std::vector<std::uint8_t> buildPixelRows(const qr::QrSymbol& symbol, int size);

}  // namespace qrlabel::png
