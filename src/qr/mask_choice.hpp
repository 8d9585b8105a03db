#pragma once

#include <qrcodegen/qrcodegen.hpp>

#include "qr/qr_symbol.hpp"

namespace qrlabel::qr {

// `qr`'s data under the mask 0..7 of lowest penalty, the first of equal scores: the symbol
// that qrcodegen builds when it is given no mask, found without building the symbol again
// (the library builds and scores all eight). Precondition: qr is at error-correction level M.
QrSymbol applyBestMask(const qrcodegen::QrCode& qr);

}  // namespace qrlabel::qr
