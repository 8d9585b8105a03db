#pragma once

#include <cstdint>
#include <string>

namespace qrlabel::qrpng {

// The fixed parts of our images: 1-bit indexed colour, palette entry 0 white, entry 1 black.
inline constexpr int kBitDepth = 1;
inline constexpr std::uint8_t kPalette[6] = {255, 255, 255, 0, 0, 0};
inline constexpr int kPaletteEntries = 2;
// zlib's highest compression level.
inline constexpr int kCompressionLevel = 9;

// The largest `size` the writers accept: the raw rows of such an image still fit a 32-bit
// size_t.
inline constexpr int kMaxImageSize = 65535;

}  // namespace qrlabel::qrpng
