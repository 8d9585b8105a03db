#pragma once

// The mask scorer's inner steps, open to its tests only: the service calls applyBestMask
// (mask_choice.hpp) alone.

#include <qrcodegen/qrcodegen.hpp>

#include "qr/qr_symbol.hpp"

namespace qrlabel::qr {

// The modules `qr` would have with data mask `mask` (0..7) instead of its own: the data
// modules re-masked and the format information redrawn; finder, timing, alignment and
// version patterns unchanged. Precondition: qr is at error-correction level M.
ModuleGrid remaskModules(const qrcodegen::QrCode& qr, int mask);

// The penalty score of a grid of odd side n (1..177), computed as qrcodegen scores its
// candidate masks: runs of 5 or more equal modules in a row or column (3, plus 1 per module
// beyond 5), 2 x 2 blocks of equal modules (3 each), finder-like runs dark-light-dark-light-dark
// of 1:1:3:1:1 units with at least 4 light units on one side, the light border counting as
// light (40 each), and 10 for each 5 % step by which the dark share lies outside 45..55 %.
long scorePenalty(const ModuleGrid& grid, int n);

}  // namespace qrlabel::qr
