#include "png/pixel_rows.hpp"

#include <cassert>
#include <cstring>

namespace qrlabel::png {
namespace {

// The module index of each pixel index, padded to whole bytes with `modules`, an index one
// past the symbol that reads as light. q is computed once and the product truncated, rather
// than using exact integer arithmetic: the two differ for some sizes (n = 105 at 300 pixels
// puts pixel 180 on module 62, not 63), and the image follows the floating-point rule.
std::vector<int> mapPixelsToModules(int modules, int size, std::size_t paddedSize) {
    const double q = static_cast<double>(modules) / static_cast<double>(size);
    std::vector<int> map(paddedSize, modules);
    for (int p = 0; p < size; ++p) {
        map[static_cast<std::size_t>(p)] = static_cast<int>(static_cast<double>(p) * q);
    }
    return map;
}

// Bytes of one packed image row: `size` pixels, 8 to a byte, the last byte padded with zeros.
std::size_t packedRowBytes(int size) { return (static_cast<std::size_t>(size) + 7) / 8; }

}  // namespace

std::vector<std::uint8_t> buildPixelRows(const qr::QrSymbol& symbol, int size) {
    assert(size >= 1);
    const int n = symbol.size;
    const std::size_t rowBytes = packedRowBytes(size);
    const std::vector<int> moduleOf = mapPixelsToModules(n, size, rowBytes * 8);
    const std::size_t stride = 1 + rowBytes;
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(size), 0);

    // One module row as 0/1 bytes, plus the light padding module at index n.
    std::vector<std::uint8_t> moduleRow(static_cast<std::size_t>(n) + 1, 0);
    const std::uint8_t* previous = nullptr;
    int previousModuleRow = -1;
    for (std::size_t y = 0; y < static_cast<std::size_t>(size); ++y) {
        std::uint8_t* row = rows.data() + y * stride;  // row[0] stays 0: filter type None
        const int r = moduleOf[y];
        if (r == previousModuleRow) {
            // Pixel rows on the same module row are identical.
            std::memcpy(row + 1, previous + 1, rowBytes);
            continue;
        }
        const auto side = static_cast<std::size_t>(n);
        std::memcpy(moduleRow.data(), symbol.modules.data() + static_cast<std::size_t>(r) * side,
                    side);
        const int* pixelModule = moduleOf.data();
        for (std::size_t b = 0; b < rowBytes; ++b) {
            unsigned bits = 0;
            for (int i = 0; i < 8; ++i) {
                bits = bits << 1 | moduleRow[static_cast<std::size_t>(*pixelModule++)];
            }
            row[1 + b] = static_cast<std::uint8_t>(bits);
        }
        previous = row;
        previousModuleRow = r;
    }
    return rows;
}

}  // namespace qrlabel::png
