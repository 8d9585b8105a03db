/*
 * Computes format bits by polynomial division and lays out the modules masking must skip as
 * rectangles on an all-zero grid. Marking only writes 1, so rectangles may overlap and their order
 * is free.
 */
#include "qr/function_modules.hpp"

#include <cstddef>
#include <vector>

namespace qrlabel::qr {

int formatBits(int mask) {
    const int data = 0 << 3 | mask;  // level M is 00
    int rem = data;
    // Each step cancels bit 10 with 0x537 when it appears, keeping rem below 2^10. Mask 1 ends
    // with 0x137, giving 0x537 ^ 0x5412 = 0x5125.
    for (int i = 0; i < 10; ++i) {
        rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    }
    return (data << 10 | rem) ^ 0x5412;
}

ModuleGrid markFunctionModules(int version) {
    const int n = version * 4 + 17;
    ModuleGrid function(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0);
    const auto markRect = [&](int x0, int y0, int width, int height) {
        for (int y = y0; y < y0 + height; ++y) {
            for (int x = x0; x < x0 + width; ++x) {
                if (x >= 0 && y >= 0 && x < n && y < n) {
                    function[static_cast<std::size_t>(y * n + x)] = 1;
                }
            }
        }
    };
    markRect(0, 6, n, 1);
    markRect(6, 0, 1, n);
    markRect(0, 0, 9, 9);      // top-left finder, separator and format information
    markRect(n - 8, 0, 8, 9);  // top-right finder, separator and format information
    markRect(0, n - 8, 9, 8);  // bottom-left finder, separator, format, dark module
    if (version >= 2) {
        // Alignment pattern centres, ISO/IEC 18004 annex E: 6, then evenly spaced from n - 7.
        const int count = version / 7 + 2;
        // Dividing before doubling keeps the step even: version 7 (n = 45) has count 3 and step 70
        // / 8 * 2 = 16, so centres 6, 22, 38.
        const int step = (version * 8 + count * 3 + 5) / (count * 4 - 4) * 2;
        std::vector<int> centres(static_cast<std::size_t>(count));
        centres[0] = 6;
        for (int i = count - 1, pos = n - 7; i >= 1; --i, pos -= step) {
            centres[static_cast<std::size_t>(i)] = pos;
        }
        for (int i = 0; i < count; ++i) {
            for (int j = 0; j < count; ++j) {
                // Three corner combinations fall on finders; version 2 keeps only the pattern at
                // (18, 18).
                const bool onFinder =
                    (i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0);
                if (!onFinder) {
                    markRect(centres[static_cast<std::size_t>(i)] - 2,
                             centres[static_cast<std::size_t>(j)] - 2, 5, 5);
                }
            }
        }
    }
    // Version information, two mirrored blocks beside the finders, exists only from version 7.
    if (version >= 7) {
        markRect(n - 11, 0, 3, 6);
        markRect(0, n - 11, 6, 3);
    }
    return function;
}

}  // namespace qrlabel::qr
