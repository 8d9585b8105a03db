#include "qr/qr_encode.hpp"

#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "png/png_writer.hpp"
#include "qr/segment_plan.hpp"
#include "support/png_inspect.hpp"

namespace qrlabel::qr {
namespace {

using qrcodegen::QrCode;

// The same 45 characters with no two digits side by side, so that no split of a text made of
// them is shorter than one alphanumeric segment.
constexpr char kSpreadAlphanumericChars[] = "A0B1C2D3E4F5G6H7I8J9KLMNOPQRSTUVWXYZ $%*+-./:";

std::string digits(std::size_t length) {
    std::string s(length, '0');
    for (std::size_t i = 0; i < length; ++i) {
        s[i] = static_cast<char>('0' + i % 10);
    }
    return s;
}

// Cycles through the 45 characters, never two digits in a row: one alphanumeric segment is
// the shortest way to carry it.
std::string alphanumerics(std::size_t length) {
    std::string s(length, '0');
    for (std::size_t i = 0; i < length; ++i) {
        s[i] = kSpreadAlphanumericChars[i % 45];
    }
    return s;
}

// Cycles through all 256 byte values from 0 (NUL bytes and bytes that are not UTF-8) in
// steps of 97, which never puts two digits side by side nor more than a few alphanumeric
// characters in a row: one byte segment is the shortest way to carry it.
std::string anyBytes(std::size_t length) {
    std::string s(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        s[i] = static_cast<char>(i * 97 % 256);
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
    {1, 34, 20, 14},        {2, 63, 38, 26},        {9, 432, 262, 180},     {10, 513, 311, 213},
    {21, 1708, 1035, 711},  {22, 1872, 1134, 779},  {26, 2544, 1542, 1059}, {27, 2701, 1637, 1125},
    {39, 5313, 3220, 2213}, {40, 5596, 3391, 2331},
};

// Payloads that read shortest as several segments. The versions are those of the fewest bits
// over all splits (tests/qr/segmentation_test.cpp checks the search against trying every
// segment), worked out by hand here as a check of the whole path:
//   URL + 300 digits: byte 19 chars (164 bits) + numeric 300 (1014) = 1178 <= v8's 1232;
//   "device-" + 1,000 digits: byte 7 (76) + numeric 1000 (3350) = 3426 <= v16's 3624;
//   50 zeros + "abc": numeric 50 (181) + byte 3 (36) = 217 <= v2's 224 (v1: 128);
//   2,400 digits + "ab": numeric 2400 (8016) + byte 2 (36) = 8052 <= v26's 8496, and
//   v25's 8000 is short of it.
struct MixedRow {
    std::string name;
    std::string payload;
    int version;
};

std::vector<MixedRow> mixedRows() {
    return {
        {"URL and 300 digits", "https://x.test/?id=" + digits(300), 8},
        {"label and 1,000 digits", "device-" + digits(1000), 16},
        {"50 zeros and lower case", std::string(50, '0') + "abc", 2},
        {"2,400 digits and lower case", digits(2400) + "ab", 26},
        {"upper-case URL and digits", "HTTPS://X.TEST/ID/" + digits(400), 0},
        {"alphanumerics then lower case", alphanumerics(500) + "tail-end", 0},
        {"digits then lower case, repeated",
         [] {
             std::string s;
             while (s.size() < 900) s += "00112233445566778899label";
             return s;
         }(),
         0},
    };
}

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
        const bool listed = c.version != 9 && c.version != 21 && c.version != 26 && c.version != 39;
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
    // A letter among digits: split or not, too many bits for version 1.
    rows.push_back({"one letter among 34 digits needs more than version 1", "A" + digits(33), 2});
    rows.push_back(
        {"one lower-case letter among 20 needs more than version 1", "a" + alphanumerics(19), 2});
    // Split payloads, the version from the fewest bits of any split; each is checked for
    // that below (smallest version) and by libqrencode (no larger than its symbol).
    for (const MixedRow& row : mixedRows()) rows.push_back({row.name, row.payload, row.version});
    // 5,580 digits (18618 bits) and a 36-bit byte segment: 18654 of version 40's 18672.
    rows.push_back(
        {"5,580 digits and lower case, split, fill version 40", digits(5580) + "ab", 40});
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

FormatInfo readFormatInfo(const QrSymbol& symbol) {
    int bits = 0;
    const auto put = [&](int i, int x, int y) { bits |= (symbol.isDark(x, y) ? 1 : 0) << i; };
    for (int i = 0; i <= 5; ++i) {
        put(i, 8, i);
    }
    put(6, 8, 7);
    put(7, 8, 8);
    put(8, 7, 8);
    for (int i = 9; i < 15; ++i) {
        put(i, 14 - i, 8);
    }
    bits ^= 0x5412;
    return FormatInfo{bits >> 13 & 3, bits >> 10 & 7};
}

TEST(EncodeQr, DecodesToThePayloadAtTheSmallestVersion) {
    for (const DecodeRow& row : decodeRows()) {
        SCOPED_TRACE(row.name);
        const sys::Result<QrSymbol> qr = encodeQr(row.payload);
        ASSERT_TRUE(qr.ok()) << qr.error();
        if (row.wantVersion != 0) {
            EXPECT_EQ(qr.value().version, row.wantVersion);
        }
        EXPECT_EQ(qr.value().size, qr.value().version * 4 + 17);
        ASSERT_EQ(qr.value().modules.size(),
                  static_cast<std::size_t>(qr.value().size * qr.value().size));
        const FormatInfo format = readFormatInfo(qr.value());
        EXPECT_EQ(format.levelBits, 0) << "level M";
        EXPECT_EQ(format.mask, qr.value().mask);
        const sys::Result<std::string> png = png::renderPng(qr.value());
        ASSERT_TRUE(png.ok()) << png.error();
        const std::optional<std::string> decoded =
            png::testing::decodeWithZbar(png::testing::readPixels(png.value()));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == row.payload) << "decoded " << decoded->size() << " bytes";
    }
}

// The library's symbol for the same segments at the same version when it chooses the mask
// itself.
QrCode encodeWithLibraryMask(const std::string& payload) {
    const std::optional<SymbolPlan> plan = planSymbol(payload);
    EXPECT_TRUE(plan.has_value());
    return QrCode::encodeSegments(makeQrSegments(payload, plan->segmentation), QrCode::Ecc::MEDIUM,
                                  plan->version, plan->version, -1, false);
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
    QrSymbol boostedSymbol{1, 21, boosted.getMask(), ModuleGrid(21 * 21)};
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 21; ++x) {
            boostedSymbol.modules[static_cast<std::size_t>(y * 21 + x)] =
                boosted.getModule(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(readFormatInfo(boostedSymbol).levelBits, 2) << "the reader tells H from M";
}

// The version libqrencode's command-line tool gives `payload` at level M (it splits the
// payload into modes by its own rules), or nothing when the tool is missing or fails.
std::optional<int> qrencodeVersion(const std::string& payload) {
    char path[] = "/tmp/qr-encode-test-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return std::nullopt;
    const bool written =
        ::write(fd, payload.data(), payload.size()) == static_cast<ssize_t>(payload.size());
    ::close(fd);
    std::optional<int> version;
    if (written) {
        // -m 0: no margin; the ASCII form has one line per row of modules.
        const std::string command =
            std::string("qrencode -l M -m 0 -t ASCII -o - < ") + path + " 2>/dev/null";
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            int lines = 0;
            for (int c; (c = std::fgetc(pipe)) != EOF;) lines += c == '\n' ? 1 : 0;
            if (::pclose(pipe) == 0 && lines >= 21) version = (lines - 17) / 4;
        }
    }
    ::unlink(path);
    return version;
}

TEST(EncodeQr, SplitPayloadsTakeNoLargerVersionThanLibqrencode) {
    if (std::system("command -v qrencode >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "qrencode (the command-line tool) is not installed";
    }
    for (const MixedRow& row : mixedRows()) {
        SCOPED_TRACE(row.name);
        const sys::Result<QrSymbol> qr = encodeQr(row.payload);
        ASSERT_TRUE(qr.ok()) << qr.error();
        const std::optional<int> theirs = qrencodeVersion(row.payload);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_LE(qr.value().version, *theirs);
    }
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
        {"5,590 digits and lower case: 18688 bits split, one segment more still",
         digits(5590) + "ab", kTooLongText},
        {"5,597 characters cannot fit even as digits", digits(5596) + "A", kTooLongText},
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
}  // namespace qrlabel::qr
