// Where a QR symbol's function patterns and format information lie, for the mask choice.

#pragma once

#include "qr/qr_symbol.hpp"

// ISO/IEC 18004, 6.3: the function patterns are the parts that data masking leaves alone.
// qrcodegen knows all this but keeps it private, so the mask choice lays it out again.
namespace qrlabel::qr {

// The modules of a symbol of `version` (1..40, side n = version * 4 + 17) that masking leaves
// alone, as an n * n grid (1 = function module): finder patterns with their separators,
// timing patterns, alignment patterns, format and version information and the dark module.
ModuleGrid markFunctionModules(int version);

// The 15 format bits for error-correction level M and data mask `mask` (0..7): the BCH(15, 5)
// code of the five data bits, XORed with 0x5412.
int formatBits(int mask);

// Draws both copies of the format information for level M and `mask` on a symbol of side n,
// and the dark module, with `set(x, y, dark)`, at the places where qrcodegen draws them.
template <typename Set>
void drawFormatBits(int n, int mask, Set set) {
    const int bits = formatBits(mask);
    const auto bit = [bits](int i) { return (bits >> i & 1) != 0; };
    for (int i = 0; i <= 5; ++i) {
        set(8, i, bit(i));
    }
    set(8, 7, bit(6));
    set(8, 8, bit(7));
    set(7, 8, bit(8));
    for (int i = 9; i < 15; ++i) {
        set(14 - i, 8, bit(i));
    }
    for (int i = 0; i < 8; ++i) {
        set(n - 1 - i, 8, bit(i));
    }
    for (int i = 8; i < 15; ++i) {
        set(8, n - 15 + i, bit(i));
    }
    set(8, n - 8, true);
}

}  // namespace qrlabel::qr
