/*
 * Checks encodeQr in three ways: against tabulated capacities, by decoding the rendered PNG, and
 * against the symbol qrcodegen builds when it picks the mask itself. decodeRows supplies payloads
 * on both sides of version boundaries, and two tests walk the same rows, so a row added there is
 * checked both by round trip and module by module. readFormatInfo reads level and mask straight
 * from the modules, because a payload that decodes correctly does not show which level was used.
 * The last test takes payloads that have no symbol and tells the error texts apart.
 */
#include "qrpng/qr_encode.hpp"

#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qrpng/png_writer.hpp"
#include "qrpng/png_inspect.hpp"

namespace qrlabel::qrpng {
namespace {

using qrcodegen::QrCode;

// Serves both as the source of generated payloads and as the set that encodeWithLibraryMask tests
// against. Used as a C string the set ends before the terminator, so a NUL byte is not a member.
constexpr char kAlphanumericChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

// Repeats 0 to 9, so digits(12) is "012345678901". The fixed pattern keeps a failing row
// reproducible.
std::string digits(std::size_t length) {
    std::string s(length, '0');
    for (std::size_t i = 0; i < length; ++i) {
        s[i] = static_cast<char>('0' + i % 10);
    }
    return s;
}

// Cycles through the 45 characters, so every run longer than 10 holds letters and symbols.
std::string alphanumerics(std::size_t length) {
    std::string s(length, '0');
    for (std::size_t i = 0; i < length; ++i) {
        s[i] = kAlphanumericChars[i % 45];
    }
    return s;
}

// Cycles through all 256 byte values from 0: NUL bytes and bytes that are not UTF-8.
std::string anyBytes(std::size_t length) {
    std::string s(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        s[i] = static_cast<char>(i % 256);
    }
    return s;
}

// Level-M capacities in characters (ISO/IEC 18004, table 7) of the versions the rows use.
struct Capacity {
    int version;
    std::size_t numeric;
    std::size_t alphanumeric;
    std::size_t bytes;
};
// Must stay in ascending order of version, since decodeRows takes the entry before a listed one as
// the next smaller version. Versions 9, 21, 26 and 39 are here just to supply that lower bound.
constexpr Capacity kCapacities[] = {
    {1, 34, 20, 14},         {2, 63, 38, 26},         {9, 432, 262, 180},
    {10, 513, 311, 213},     {21, 1708, 1035, 711},   {22, 1872, 1134, 779},
    {26, 2544, 1542, 1059},  {27, 2701, 1637, 1125},  {39, 5313, 3220, 2213},
    {40, 5596, 3391, 2331},
};

struct DecodeRow {
    std::string name;
    std::string payload;
    int wantVersion;
};

// For each mode and each listed version: the longest payload of that version and, above
// version 1, the shortest, so each row checks that the version is the smallest that holds it.
std::vector<DecodeRow> decodeRows() {
    std::vector<DecodeRow> rows;
    const Capacity* previous = nullptr;
    for (const Capacity& c : kCapacities) {
        // The four skipped versions get no rows of their own but still become `previous` below.
        // Without them the "least" payload of version 10 would be derived from version 2.
        const bool listed = c.version != 9 && c.version != 21 && c.version != 26 &&
                            c.version != 39;
        if (listed) {
            const std::string v = "v" + std::to_string(c.version);
            rows.push_back({"numeric full " + v, digits(c.numeric), c.version});
            rows.push_back({"alphanumeric full " + v, alphanumerics(c.alphanumeric), c.version});
            rows.push_back({"bytes full " + v, anyBytes(c.bytes), c.version});
            if (previous != nullptr) {
                // One character more than the version below can hold. For version 10 that is 432 +
                // 1 = 433 digits, which no longer fit version 9 and are far below the 513 that
                // version 10 takes.
                rows.push_back({"numeric least " + v, digits(previous->numeric + 1), c.version});
                rows.push_back({"alphanumeric least " + v,
                                alphanumerics(previous->alphanumeric + 1), c.version});
                rows.push_back({"bytes least " + v, anyBytes(previous->bytes + 1), c.version});
            }
        }
        previous = &c;
    }
    // The mode is the most general one that any character needs.
    rows.push_back({"one letter among 34 digits needs alphanumeric", "A" + digits(33), 2});
    // These 20 characters would just fill version 1 as alphanumerics. As bytes version 1 holds 14
    // and version 2 holds 26, so version 2 proves that the whole payload moved to byte mode.
    rows.push_back({"one lower-case letter among 20 needs bytes", "a" + alphanumerics(19), 2});
    // The text is 31 bytes long in UTF-8, more than the 26 of version 2. Counting characters
    // instead of bytes would give a smaller version.
    rows.push_back({"UTF-8 text kept as its bytes", "https://例え.jp/设备-42\t终", 3});
    rows.push_back({"one NUL byte", std::string(1, '\0'), 1});
    return rows;
}

// The level and mask that the first copy of a symbol's format information declares, read back
// where ISO/IEC 18004 (7.9.1) places its 15 bits: (8, 0..5), (8, 7), (8, 8), (7, 8), (5..0, 8),
// least significant bit first.
struct FormatInfo {
    int levelBits;  // 00 = M, 01 = L, 10 = H, 11 = Q
    int mask;
};

// Reads the modules rather than the symbol's own mask field, so the two can be compared. The low
// ten bits are error correction for the upper five and are not verified here.
FormatInfo readFormatInfo(const QrSymbol& symbol) {
    int bits = 0;
    // Sets bit i from the module at column x, row y. The bits start at zero and each index is
    // written once, so OR is enough.
    const auto put = [&](int i, int x, int y) { bits |= (symbol.isDark(x, y) ? 1 : 0) << i; };
    for (int i = 0; i <= 5; ++i) {
        put(i, 8, i);
    }
    // Row 6 is skipped because the timing pattern runs through it; column 6 is skipped for the
    // same reason between bits 8 and 9.
    put(6, 8, 7);
    put(7, 8, 8);
    put(8, 7, 8);
    for (int i = 9; i < 15; ++i) {
        // Runs leftwards along row 8: bit 9 is at x = 5 and bit 14 at x = 0.
        put(i, 14 - i, 8);
    }
    // The standard XORs the format bits with this constant before placing them, so the same XOR
    // restores them. Level M with mask 0 is stored as 0x5412 itself and becomes 0 here.
    bits ^= 0x5412;
    // Shifts bind tighter than &, so this takes bits 14 and 13 as the level and bits 12 to 10 as
    // the mask.
    return FormatInfo{bits >> 13 & 3, bits >> 10 & 7};
}

TEST(EncodeQr, DecodesToThePayloadAtTheSmallestVersion) {
    for (const DecodeRow& row : decodeRows()) {
        SCOPED_TRACE(row.name);
        const sys::Result<QrSymbol> qr = encodeQr(row.payload);
        ASSERT_TRUE(qr.ok()) << qr.error();
        EXPECT_EQ(qr.value().version, row.wantVersion);
        // Each version adds four modules per side: version 1 has 21 and version 40 has 177.
        EXPECT_EQ(qr.value().size, row.wantVersion * 4 + 17);
        // Has to stop the test on failure, because the format reader and the renderer go on to use
        // the grid at this size.
        ASSERT_EQ(qr.value().modules.size(),
                  static_cast<std::size_t>(qr.value().size * qr.value().size));
        const FormatInfo format = readFormatInfo(qr.value());
        EXPECT_EQ(format.levelBits, 0) << "level M";
        EXPECT_EQ(format.mask, qr.value().mask);
        const sys::Result<std::string> png = renderPng(qr.value());
        ASSERT_TRUE(png.ok()) << png.error();
        const std::optional<std::string> decoded =
            testing::decodeWithZbar(testing::readPixels(png.value()));
        ASSERT_TRUE(decoded.has_value());
        // Compares inside EXPECT_TRUE and reports just the size, so that a failure does not print
        // thousands of arbitrary bytes.
        EXPECT_TRUE(*decoded == row.payload) << "decoded " << decoded->size() << " bytes";
    }
}

// The library's symbol for the same single segment when it chooses the mask itself.
QrCode encodeWithLibraryMask(const std::string& payload) {
    // Digits are also alphanumeric characters, so the numeric check has to win in the selection
    // below.
    const bool numeric = payload.find_first_not_of("0123456789") == std::string::npos;
    const bool alphanumeric = payload.find_first_not_of(kAlphanumericChars) == std::string::npos;
    // The two C-string factories are reached only when each character is in their set, which rules
    // out an embedded NUL cutting the payload short. Other payloads go through a vector that
    // carries its length.
    const qrcodegen::QrSegment segment =
        numeric        ? qrcodegen::QrSegment::makeNumeric(payload.c_str())
        : alphanumeric ? qrcodegen::QrSegment::makeAlphanumeric(payload.c_str())
                       : qrcodegen::QrSegment::makeBytes(
                             std::vector<std::uint8_t>(payload.begin(), payload.end()));
    // Versions 1 to 40 are allowed, -1 leaves the mask to the library, and false stops it from
    // raising the level above M when there is room.
    return QrCode::encodeSegments({segment}, QrCode::Ecc::MEDIUM, 1, 40, -1, false);
}

TEST(EncodeQr, BuildsTheSymbolTheLibraryBuildsWhenItChoosesTheMask) {
    for (const DecodeRow& row : decodeRows()) {
        SCOPED_TRACE(row.name);
        const sys::Result<QrSymbol> qr = encodeQr(row.payload);
        ASSERT_TRUE(qr.ok());
        const QrCode want = encodeWithLibraryMask(row.payload);
        EXPECT_EQ(qr.value().version, want.getVersion());
        ASSERT_EQ(qr.value().size, want.getSize());
        ASSERT_EQ(qr.value().modules.size(),
                  static_cast<std::size_t>(want.getSize() * want.getSize()));
        EXPECT_EQ(qr.value().mask, want.getMask());
        // Differences are counted and reported once per row; a version 40 symbol has 31,329
        // modules, too many for one expectation each.
        int differing = 0;
        for (int y = 0; y < want.getSize(); ++y) {
            for (int x = 0; x < want.getSize(); ++x) {
                differing += qr.value().isDark(x, y) != want.getModule(x, y) ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

TEST(EncodeQr, KeepsLevelMWhereAHigherLevelWouldFit) {
    // One digit fits version 1 even at level H; the level must stay M.
    const sys::Result<QrSymbol> qr = encodeQr("7");
    ASSERT_TRUE(qr.ok());
    EXPECT_EQ(qr.value().version, 1);
    EXPECT_EQ(readFormatInfo(qr.value()).levelBits, 0) << "level M";
    EXPECT_GE(qr.value().mask, 0);
    EXPECT_LE(qr.value().mask, 7);
    // The library, allowed to raise the level, would declare H.
    const QrCode boosted = QrCode::encodeSegments({qrcodegen::QrSegment::makeNumeric("7")},
                                                  QrCode::Ecc::MEDIUM, 1, 40, -1, true);
    ASSERT_EQ(boosted.getErrorCorrectionLevel(), QrCode::Ecc::HIGH);
    // A hand-built version 1 symbol that carries the library's modules, so that readFormatInfo can
    // be tried on a level other than M. Without this a reader that returned 0 for everything would
    // pass the other tests.
    QrSymbol boostedSymbol{1, 21, boosted.getMask(), ModuleGrid(21 * 21)};
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 21; ++x) {
            boostedSymbol.modules[static_cast<std::size_t>(y * 21 + x)] =
                boosted.getModule(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(readFormatInfo(boostedSymbol).levelBits, 2) << "the reader tells H from M";
}

struct ErrorRow {
    std::string name;
    std::string payload;
    std::string want;
};

TEST(EncodeQr, FailsWithTheTextForEachKindOfPayloadThatCannotBeEncoded) {
    // The rows separate two limits. Just above version 40 the count can still be written but no
    // symbol is large enough; once the count exceeds its widest field, 2^14 - 1 = 16383 for
    // digits, 2^13 - 1 = 8191 for alphanumerics or 2^16 - 1 = 65535 for bytes, the other text is
    // expected.
    const ErrorRow rows[] = {
        {"empty", "", kNoDataText},
        {"2332 bytes, one over version 40", std::string(2332, 'a'), kTooLongText},
        {"5597 digits, one over version 40", digits(5597), kTooLongText},
        {"3392 alphanumerics, one over version 40", alphanumerics(3392), kTooLongText},
        {"16383 digits still fit the count field", digits(16383), kTooLongText},
        {"16384 digits overflow the 14-bit count", digits(16384), kLengthNotRepresentableText},
        {"8191 alphanumerics still fit the count field", alphanumerics(8191), kTooLongText},
        {"8192 alphanumerics overflow the 13-bit count", alphanumerics(8192),
         kLengthNotRepresentableText},
        {"65535 bytes still fit the count field", anyBytes(65535), kTooLongText},
        {"65536 bytes overflow the 16-bit count", anyBytes(65536), kLengthNotRepresentableText},
        {"65536 digits", digits(65536), kLengthNotRepresentableText},
        {"4 MiB of bytes", std::string(4 << 20, 'x'), kLengthNotRepresentableText},
    };
    for (const ErrorRow& row : rows) {
        SCOPED_TRACE(row.name);
        const sys::Result<QrSymbol> qr = encodeQr(row.payload);
        ASSERT_FALSE(qr.ok());
        EXPECT_EQ(qr.error(), row.want);
    }
}

}  // namespace
}  // namespace qrlabel::qrpng
