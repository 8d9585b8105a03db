/*
 * Turns QR symbols into PNG files with renderPng and takes the files apart again, from the outside
 * in: chunks and checksums, the zlib stream and its rows, then single pixels against the symbol's
 * modules. The three entries of kSymbols serve the general tests; the others pick one symbol for a
 * rounding case, the widths of modules or the limits of the image size. The pixel tests all rest
 * on one rule: a pixel shows the module at its coordinate times modules per pixel, cut down to a
 * whole number.
 */
#include "png/png_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qr/qr_encode.hpp"
#include "support/png_inspect.hpp"

namespace qrlabel::png {
namespace {

using qr::encodeQr;
using qr::QrSymbol;
using testing::Chunk;

struct Symbol {
    std::string name;
    std::string payload;
    int wantVersion;
};
// A symbol has 4 * version + 17 modules a side, here 21, 105 and 177. None of them divides 300, so
// modules differ in width within one image.
const Symbol kSymbols[] = {
    {"version 1", "HELLO 1", 1},
    {"version 22", std::string(779, 'q'), 22},
    {"version 40", std::string(2331, 'z'), 40},
};

// The symbol is moved out of the result, which is not used again.
QrSymbol encode(const std::string& payload) {
    sys::Result<QrSymbol> qr = encodeQr(payload);
    EXPECT_TRUE(qr.ok());
    return std::move(qr).value();
}

// Builds binary strings from numbers, including zeros, at which a plain string literal would be
// cut off. PNG stores numbers with the high byte first, so 0, 0, 1, 44 reads as 256 + 44 = 300.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (const int v : values) {
        s += static_cast<char>(v);
    }
    return s;
}

TEST(RenderPng, WritesOnlyHeaderPaletteDataAndEndWithValidCrcs) {
    for (const Symbol& symbol : kSymbols) {
        SCOPED_TRACE(symbol.name);
        const QrSymbol qr = encode(symbol.payload);
        // Fatal, because a payload that landed in another version would leave the size this row
        // stands for untested.
        ASSERT_EQ(qr.version, symbol.wantVersion);
        const sys::Result<std::string> png = renderPng(qr);
        ASSERT_TRUE(png.ok()) << png.error();
        ASSERT_EQ(png.value().substr(0, 8), std::string(testing::kPngSignature, 8));

        const std::vector<Chunk> chunks = testing::readChunks(png.value());
        // Header, palette, at least one data chunk and end. The fixed indexes below rely on it.
        ASSERT_GE(chunks.size(), 4u);
        EXPECT_EQ(chunks.front().type, "IHDR");
        // Width 300, height 300, bit depth 1, colour type 3 (indexed), compression 0,
        // filter method 0, no interlace.
        EXPECT_EQ(chunks.front().data, bytes({0, 0, 1, 44, 0, 0, 1, 44, 1, 3, 0, 0, 0}));
        EXPECT_EQ(chunks[1].type, "PLTE");
        // Index 0 is white and index 1 black, so a set bit in the image data is a dark module.
        EXPECT_EQ(chunks[1].data, bytes({255, 255, 255, 0, 0, 0}));
        // Stops before the last chunk, which is IEND. A text or time chunk anywhere between
        // palette and end fails here.
        for (std::size_t i = 2; i + 1 < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].type, "IDAT") << "chunk " << i;
        }
        EXPECT_EQ(chunks.back().type, "IEND");
        EXPECT_EQ(chunks.back().data, "");
        for (const Chunk& chunk : chunks) {
            EXPECT_EQ(chunk.storedCrc, chunk.computedCrc) << chunk.type;
        }
    }
}

TEST(RenderPng, CompressesUnfilteredRowsAtTheHighestLevel) {
    for (const Symbol& symbol : kSymbols) {
        SCOPED_TRACE(symbol.name);
        const sys::Result<std::string> png = renderPng(encode(symbol.payload));
        ASSERT_TRUE(png.ok());
        // The data chunks together hold one zlib stream, which may be split at any byte, so they
        // are joined before inflating.
        const std::string compressed = testing::joinIdat(testing::readChunks(png.value()));
        ASSERT_GE(compressed.size(), 2u);
        const auto cmf = static_cast<unsigned char>(compressed[0]);
        const auto flg = static_cast<unsigned char>(compressed[1]);
        EXPECT_EQ(cmf & 0x0F, 8) << "deflate";
        // The two header bytes, read as one number, have to be a multiple of 31: 0x78DA is 30938 =
        // 31 * 998.
        EXPECT_EQ((cmf << 8 | flg) % 31, 0);
        EXPECT_EQ(flg >> 6, 3) << "FLEVEL 3: compressed at the highest level";

        const std::string raw = testing::inflateAll(compressed);
        // 300 rows of a filter byte and 38 bytes for 300 one-bit pixels.
        ASSERT_EQ(raw.size(), 300u * 39u);
        for (std::size_t y = 0; y < 300; ++y) {
            EXPECT_EQ(raw[y * 39], '\0') << "filter type of row " << y;
            // 300 = 37 * 8 + 4: the low 4 bits of the last byte are padding.
            EXPECT_EQ(static_cast<unsigned char>(raw[y * 39 + 38]) & 0x0F, 0) << "row " << y;
        }
    }
}

TEST(RenderPng, StretchesTheModulesOverThePixelsWithoutQuietZone) {
    for (const Symbol& symbol : kSymbols) {
        SCOPED_TRACE(symbol.name);
        const QrSymbol qr = encode(symbol.payload);
        const sys::Result<std::string> png = renderPng(qr);
        ASSERT_TRUE(png.ok());
        const testing::Pixels pixels = testing::readPixels(png.value());
        ASSERT_EQ(pixels.size, 300);
        // Has to be the same double arithmetic as in the renderer; exact fractions would pick
        // another module for some pixels.
        const double q = qr.size / 300.0;
        int mismatches = 0;
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 300; ++x) {
                const bool want = qr.isDark(static_cast<int>(x * q), static_cast<int>(y * q));
                // Counted and checked once, as a shifted image could otherwise report thousands of
                // failures.
                mismatches += pixels.at(x, y) != want ? 1 : 0;
            }
        }
        EXPECT_EQ(mismatches, 0);
        // The finder pattern's dark corners reach the image's corners: no margin.
        EXPECT_TRUE(pixels.at(0, 0));
        // Only three corners are checked, since a QR symbol has no finder pattern at the bottom
        // right.
        EXPECT_TRUE(pixels.at(299, 0));
        EXPECT_TRUE(pixels.at(0, 299));
    }
}

TEST(RenderPng, PutsPixel180OnModule62AtVersion22) {
    // 180 * (105 / 300.0) is just below 63 in double precision; exact arithmetic gives 63.
    const QrSymbol qr = encode(std::string(779, 'q'));
    ASSERT_EQ(qr.size, 105);
    const double q = 105 / 300.0;
    // Confirms the rounding this test is built on before any pixel is compared.
    ASSERT_EQ(static_cast<int>(180 * q), 62);
    const sys::Result<std::string> png = renderPng(qr);
    ASSERT_TRUE(png.ok());
    const testing::Pixels pixels = testing::readPixels(png.value());
    int rowsWhere62And63Differ = 0;
    for (int y = 0; y < 300; ++y) {
        const auto row = static_cast<int>(y * q);
        EXPECT_EQ(pixels.at(180, y), qr.isDark(62, row)) << "pixel row " << y;
        // The same case with the axes swapped, so columns and rows must round alike.
        EXPECT_EQ(pixels.at(y, 180), qr.isDark(row, 62)) << "pixel column " << y;
        rowsWhere62And63Differ += qr.isDark(62, row) != qr.isDark(63, row) ? 1 : 0;
    }
    // Otherwise the check above could not tell the two modules apart.
    EXPECT_GT(rowsWhere62And63Differ, 0);
}

TEST(RenderPng, SpreadsVersion1ModulesOver14Or15Pixels) {
    const QrSymbol qr = encode("HELLO 1");
    const sys::Result<std::string> png = renderPng(qr);
    ASSERT_TRUE(png.ok());
    const testing::Pixels pixels = testing::readPixels(png.value());
    // Along the top row each run of equal pixels covers whole modules of 14 or 15 pixels each,
    // and the 21 modules end exactly at pixel 300.
    int runStart = 0;
    int runs = 0;
    for (int x = 1; x <= 300; ++x) {
        // The end of the row closes the last run. Testing x == 300 first also keeps pixel 300,
        // which does not exist, from being read.
        if (x == 300 || pixels.at(x, 0) != pixels.at(x - 1, 0)) {
            const int width = x - runStart;
            // The finder pattern's top edge is 7 modules, 100 pixels wide: 100 / 14.5 rounds to 7,
            // and 100 lies between 98 and 105.
            const auto modules = static_cast<int>(std::lround(width / 14.5));
            EXPECT_GE(width, 14 * modules) << "run at " << runStart;
            EXPECT_LE(width, 15 * modules) << "run at " << runStart;
            runStart = x;
            ++runs;
        }
    }
    EXPECT_GT(runs, 2);
}

TEST(RenderPng, RejectsSizesOutsideItsRange) {
    const QrSymbol qr = encode("HELLO 1");
    for (const int size : {0, -1, 65536}) {
        SCOPED_TRACE(size);
        const sys::Result<std::string> png = renderPng(qr, size);
        ASSERT_FALSE(png.ok());
        EXPECT_EQ(png.error(), kImageSizeText);
    }
    // 21 pixels for 21 modules is one pixel each, so both use the same coordinates.
    const sys::Result<std::string> small = renderPng(qr, 21);
    ASSERT_TRUE(small.ok());
    const testing::Pixels pixels = testing::readPixels(small.value());
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 21; ++x) {
            EXPECT_EQ(pixels.at(x, y), qr.isDark(x, y)) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace qrlabel::png
