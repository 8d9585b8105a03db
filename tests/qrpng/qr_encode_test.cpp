#include "qrpng/qr_encode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qrpng/png_writer.hpp"
#include "qrpng/png_inspect.hpp"

namespace qrlabel::qrpng {
namespace {

using qrcodegen::QrCode;

constexpr char kAlphanumericChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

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
        const bool listed = c.version != 9 && c.version != 21 && c.version != 26 &&
                            c.version != 39;
        if (listed) {
            const std::string v = "v" + std::to_string(c.version);
            rows.push_back({"numeric full " + v, digits(c.numeric), c.version});
            rows.push_back({"alphanumeric full " + v, alphanumerics(c.alphanumeric), c.version});
            rows.push_back({"bytes full " + v, anyBytes(c.bytes), c.version});
            if (previous != nullptr) {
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
    rows.push_back({"one lower-case letter among 20 needs bytes", "a" + alphanumerics(19), 2});
    rows.push_back({"UTF-8 text kept as its bytes", "https://例え.jp/设备-42\t终", 3});
    rows.push_back({"one NUL byte", std::string(1, '\0'), 1});
    return rows;
}

TEST(EncodeQr, DecodesToThePayloadAtTheSmallestVersion) {
    for (const DecodeRow& row : decodeRows()) {
        SCOPED_TRACE(row.name);
        const sys::Result<QrCode> qr = encodeQr(row.payload);
        ASSERT_TRUE(qr.ok()) << qr.error();
        EXPECT_EQ(qr.value().getVersion(), row.wantVersion);
        EXPECT_EQ(qr.value().getErrorCorrectionLevel(), QrCode::Ecc::MEDIUM);
        const sys::Result<std::string> png = renderPng(qr.value());
        ASSERT_TRUE(png.ok()) << png.error();
        const std::optional<std::string> decoded =
            testing::decodeWithZbar(testing::readPixels(png.value()));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == row.payload) << "decoded " << decoded->size() << " bytes";
    }
}

// The library's symbol for the same single segment when it chooses the mask itself.
QrCode encodeWithLibraryMask(const std::string& payload) {
    const bool numeric = payload.find_first_not_of("0123456789") == std::string::npos;
    const bool alphanumeric = payload.find_first_not_of(kAlphanumericChars) == std::string::npos;
    const qrcodegen::QrSegment segment =
        numeric        ? qrcodegen::QrSegment::makeNumeric(payload.c_str())
        : alphanumeric ? qrcodegen::QrSegment::makeAlphanumeric(payload.c_str())
                       : qrcodegen::QrSegment::makeBytes(
                             std::vector<std::uint8_t>(payload.begin(), payload.end()));
    return QrCode::encodeSegments({segment}, QrCode::Ecc::MEDIUM, 1, 40, -1, false);
}

TEST(EncodeQr, BuildsTheSymbolTheLibraryBuildsWhenItChoosesTheMask) {
    for (const DecodeRow& row : decodeRows()) {
        SCOPED_TRACE(row.name);
        const sys::Result<QrCode> qr = encodeQr(row.payload);
        ASSERT_TRUE(qr.ok());
        const QrCode want = encodeWithLibraryMask(row.payload);
        ASSERT_EQ(qr.value().getSize(), want.getSize());
        EXPECT_EQ(qr.value().getMask(), want.getMask());
        int differing = 0;
        for (int y = 0; y < want.getSize(); ++y) {
            for (int x = 0; x < want.getSize(); ++x) {
                differing += qr.value().getModule(x, y) != want.getModule(x, y) ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

TEST(EncodeQr, KeepsLevelMWhereAHigherLevelWouldFit) {
    // One digit fits version 1 even at level H; the level must stay M.
    const sys::Result<QrCode> qr = encodeQr("7");
    ASSERT_TRUE(qr.ok());
    EXPECT_EQ(qr.value().getVersion(), 1);
    EXPECT_EQ(qr.value().getErrorCorrectionLevel(), QrCode::Ecc::MEDIUM);
    EXPECT_GE(qr.value().getMask(), 0);
    EXPECT_LE(qr.value().getMask(), 7);
}

struct ErrorRow {
    std::string name;
    std::string payload;
    std::string want;
};

TEST(EncodeQr, FailsWithTheTextForEachKindOfPayloadThatCannotBeEncoded) {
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
        const sys::Result<QrCode> qr = encodeQr(row.payload);
        ASSERT_FALSE(qr.ok());
        EXPECT_EQ(qr.error(), row.want);
    }
}

}  // namespace
}  // namespace qrlabel::qrpng
