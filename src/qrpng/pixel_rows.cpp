#include "qrpng/pixel_rows.hpp"

#include <cassert>
#include <cstring>

namespace qrlabel::qrpng {
namespace {

// The module index of each pixel index. q is computed once and the product truncated, rather
// than using exact integer arithmetic: the two differ for some sizes (n = 105 at 300 pixels
// puts pixel 180 on module 62, not 63), and the image must follow the floating-point rule.
std::vector<int> mapPixelsToModules(int modules, int size) {
    const double q = static_cast<double>(modules) / static_cast<double>(size);
    std::vector<int> map(static_cast<std::size_t>(size));
    for (int p = 0; p < size; ++p) {
        map[static_cast<std::size_t>(p)] = static_cast<int>(static_cast<double>(p) * q);
    }
    return map;
}

}  // namespace

std::size_t packedRowBytes(int size) { return (static_cast<std::size_t>(size) + 7) / 8; }

std::vector<std::uint8_t> buildPixelRows(const qrcodegen::QrCode& qr, int size) {
    assert(size >= 1);
    const int n = qr.getSize();
    const std::vector<int> moduleOf = mapPixelsToModules(n, size);
    const std::size_t stride = 1 + packedRowBytes(size);
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(size), 0);

    std::vector<bool> moduleRow(static_cast<std::size_t>(n));
    const std::uint8_t* previous = nullptr;
    int previousModuleRow = -1;
    for (std::size_t y = 0; y < static_cast<std::size_t>(size); ++y) {
        std::uint8_t* row = rows.data() + y * stride;  // row[0] stays 0: filter type None
        const int r = moduleOf[y];
        if (r == previousModuleRow) {
            // Pixel rows on the same module row are identical.
            std::memcpy(row + 1, previous + 1, stride - 1);
            continue;
        }
        for (int c = 0; c < n; ++c) {
            moduleRow[static_cast<std::size_t>(c)] = qr.getModule(c, r);
        }
        for (std::size_t x = 0; x < static_cast<std::size_t>(size); ++x) {
            if (moduleRow[static_cast<std::size_t>(moduleOf[x])]) {
                row[1 + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
            }
        }
        previous = row;
        previousModuleRow = r;
    }
    return rows;
}

}  // namespace qrlabel::qrpng
