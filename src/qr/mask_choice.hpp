// Chooses a QR symbol's data mask as qrcodegen does, without the library's eight builds.

#pragma once

#include <qrcodegen/qrcodegen.hpp>

#include "qr/qr_symbol.hpp"

namespace qrlabel::qr {

// A new symbol: `qr`'s data under the mask 0..7 of lowest penalty (penalty_rules.hpp), the
// first of equal scores; the symbol that qrcodegen builds when it is given no mask, found
// without building the symbol again (the library builds and scores all eight).
// Precondition: qr is at error-correction level M.
QrSymbol withBestMask(const qrcodegen::QrCode& qr);

// The modules `qr` would have with data mask `mask` (0..7) instead of its own: the
// data modules re-masked and the format information redrawn; finder, timing, alignment and
// version patterns unchanged. Precondition: qr is at error-correction level M.
ModuleGrid remaskModules(const qrcodegen::QrCode& qr, int mask);

}  // namespace qrlabel::qr
