// A finished QR symbol: the modules that the image is drawn from.

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrlabel::qr {

// The modules of a symbol as one byte each (1 = dark), row by row: index y * n + x.
using ModuleGrid = std::vector<std::uint8_t>;

// A finished QR Code symbol at error-correction level M: the modules with the chosen data mask
// applied and its format information drawn, exactly as qrcodegen builds the symbol with that
// mask. Built by encodeQr, then only read.
struct QrSymbol {
    int version = 0;     // 1..40
    int size = 0;        // modules per side: version * 4 + 17
    int mask = 0;        // the data mask applied, 0..7
    ModuleGrid modules;  // size * size entries

    // True iff module (x, y) is dark; false off the grid, as qrcodegen answers.
    bool isDark(int x, int y) const {
        return x >= 0 && y >= 0 && x < size && y < size &&
               modules[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) +
                       static_cast<std::size_t>(x)] != 0;
    }
};

}  // namespace qrlabel::qr
