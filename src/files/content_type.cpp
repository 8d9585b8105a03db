/*
 * Finds a media type in two independent ways: from the extension of a file name, or from the first
 * bytes of the content. The name lookup may come back empty, while sniffing ends in a fallback and
 * so has an answer even for empty input. sniffContentType cuts the head to kSniffLength once, and
 * its helpers then run in a fixed order in which an empty string means "no match, try the next".
 * Signatures come before the scan for binary bytes, since many of them contain such bytes
 * themselves.
 */
#include "files/content_type.hpp"

#include <array>
#include <cstdint>

#include "text/ascii_case.hpp"

namespace qrlabel::files {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

struct Extension {
    std::string_view extension;  // lower case, without the dot
    std::string_view type;
};

// The two ways can name one format differently: ".wav" gives audio/wav here, while sniffed content
// gives audio/wave, and gzip differs likewise. Code that compares types must allow for that.
constexpr Extension kExtensions[] = {
    {"html", kHtml},
    {"htm", kHtml},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"txt", kPlainText},
    {"csv", "text/csv; charset=utf-8"},
    {"xml", "text/xml; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"pdf", "application/pdf"},
    {"wasm", "application/wasm"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"wav", "audio/wav"},
};

// Where char is signed, a byte such as 0xFF would read as -1 and fail comparisons with 0xFF; hence
// the cast. The index is not checked, so callers test the size first.
std::uint8_t byteAt(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// A signature: bytes where the mask has bits compare under that mask.
struct Pattern {
    std::string_view bytes;
    // When not empty it must be as long as `bytes`, because matchesAt reads it at the same index
    // without a check.
    std::string_view mask;  // empty: every bit counts
    std::string_view type;
};

bool matchesAt(std::string_view data, std::size_t offset, std::string_view bytes,
               std::string_view mask = {}) {
    if (data.size() < offset + bytes.size()) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t m = mask.empty() ? 0xFF : byteAt(mask, i);
        // Both sides are masked, so a zero mask byte makes its position match whatever the data
        // holds.
        if ((byteAt(data, offset + i) & m) != (byteAt(bytes, i) & m)) return false;
    }
    return true;
}

std::string_view matchTable(std::string_view data, const auto& table) {
    // The first matching row wins, so a longer signature would have to stand before a shorter one
    // that it begins with.
    for (const Pattern& p : table)
        if (matchesAt(data, 0, p.bytes, p.mask)) return p.type;
    return {};
}

bool isWhitespaceByte(char c) {
    return c == '\t' || c == '\n' || c == '\x0C' || c == '\r' || c == ' ';
}

// An HTML tag or comment opener, letters in any case, followed by a space or '>'.
bool matchesHtmlOpener(std::string_view data, std::string_view opener) {
    // The opener must be strictly shorter than the data, since the byte after it is read next; a
    // head that ends right after "<html" does not match.
    if (data.size() <= opener.size() || !text::startsWithIgnoringAsciiCase(data, opener))
        return false;
    const char after = data[opener.size()];
    // This keeps short openers from matching longer tags: "<BODY>" against "<B" has 'O' here and
    // fails, so the order of kHtmlOpeners does not matter.
    return after == ' ' || after == '>';
}

constexpr std::string_view kHtmlOpeners[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

std::string_view sniffScriptable(std::string_view data) {
    std::size_t start = 0;
    while (start < data.size() && isWhitespaceByte(data[start])) ++start;
    const std::string_view trimmed = data.substr(start);
    for (std::string_view opener : kHtmlOpeners)
        if (matchesHtmlOpener(trimmed, opener)) return kHtml;
    if (matchesAt(trimmed, 0, "<?xml")) return "text/xml; charset=utf-8";
    // Tested on the untrimmed data: leading whitespace is allowed before HTML and XML, but a PDF
    // mark must stand at the very start.
    if (matchesAt(data, 0, "%PDF-")) return "application/pdf";
    return {};
}

// Masks that skip the four length bytes of a RIFF or FORM chunk.
constexpr std::string_view kFourAny("\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF", 12);
// The length is given because the text holds zero bytes, at the first of which a string_view made
// from a plain literal would end. The same goes for the patterns below.
constexpr std::string_view kFourAnyThenSix("\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF", 14);

// Must be tried before the binary scan: UTF-16 text in Latin letters is full of zero bytes and
// would come out as application/octet-stream.
const Pattern kTextMarks[] = {
    {"%!PS-Adobe-", {}, "application/postscript"},
    {"\xFE\xFF", {}, "text/plain; charset=utf-16be"},
    {"\xFF\xFE", {}, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", {}, kPlainText},
};

const Pattern kImages[] = {
    {std::string_view("\0\0\1\0", 4), {}, "image/x-icon"},
    {std::string_view("\0\0\2\0", 4), {}, "image/x-icon"},
    {"BM", {}, "image/bmp"},
    {"GIF87a", {}, "image/gif"},
    {"GIF89a", {}, "image/gif"},
    {std::string_view("RIFF\0\0\0\0WEBPVP", 14), kFourAnyThenSix, "image/webp"},
    {"\x89PNG\r\n\x1A\n", {}, "image/png"},
    {"\xFF\xD8\xFF", {}, "image/jpeg"},
};

const Pattern kAudioVideo[] = {
    {std::string_view("FORM\0\0\0\0AIFF", 12), kFourAny, "audio/aiff"},
    {"ID3", {}, "audio/mpeg"},
    {std::string_view("OggS\0", 5), {}, "application/ogg"},
    {std::string_view("MThd\0\0\0\x06", 8), {}, "audio/midi"},
    {std::string_view("RIFF\0\0\0\0AVI ", 12), kFourAny, "video/avi"},
    {std::string_view("RIFF\0\0\0\0WAVE", 12), kFourAny, "audio/wave"},
};

const Pattern kArchives[] = {
    {"\x1F\x8B\x08", {}, "application/x-gzip"},
    {"PK\x03\x04", {}, "application/zip"},
    {std::string_view("Rar!\x1A\x07\0", 7), {}, "application/x-rar-compressed"},
};

const Pattern kFonts[] = {
    {std::string_view("\0\1\0\0", 4), {}, "font/ttf"},
    {"OTTO", {}, "font/otf"},
    {"ttcf", {}, "font/collection"},
    {"wOFF", {}, "font/woff"},
    {"wOF2", {}, "font/woff2"},
};

// An "ftyp" box first whose major brand or one of whose compatible brands starts "mp4".
bool isMp4(std::string_view data) {
    if (data.size() < 12) return false;
    // Each of the high bytes is widened before its shift, as a promoted int could overflow at 24
    // bits. Bytes 00 00 00 18 give a box of 24.
    const std::uint32_t boxSize = static_cast<std::uint32_t>(byteAt(data, 0)) << 24 |
                                  static_cast<std::uint32_t>(byteAt(data, 1)) << 16 |
                                  static_cast<std::uint32_t>(byteAt(data, 2)) << 8 |
                                  byteAt(data, 3);
    // The whole box must lie within the head, so a file whose first box is longer than that is not
    // recognised here.
    if (data.size() < boxSize || boxSize % 4 != 0) return false;
    if (!matchesAt(data, 4, "ftyp")) return false;
    if (matchesAt(data, 8, "mp4")) return true;
    // Compatible brands are four bytes each and start at 16, past the minor version at 12. A box
    // of 24 bytes has two, at 16 and 20. Three letters are compared, so "mp41" and "mp42" both
    // match.
    for (std::size_t at = 16; at < boxSize; at += 4)
        if (matchesAt(data, at, "mp4")) return true;
    return false;
}

// An EBML header whose DocType element (ID 0x4282) says "webm".
bool isWebm(std::string_view data) {
    if (!matchesAt(data, 0, "\x1A\x45\xDF\xA3")) return false;
    // Looks for the element's ID byte by byte instead of walking the elements; the first hit
    // decides the result.
    for (std::size_t at = 4; at < data.size() && at < 38; ++at) {
        if (!matchesAt(data, at, "\x42\x82")) continue;
        std::size_t sizeAt = at + 2;
        if (sizeAt >= data.size()) return false;
        // The length of a variable-size integer is told by its first byte's leading zeros.
        std::size_t numberSize = 1;
        // A first byte of 0x84 has its top bit set, so the number takes 1 byte; 0x40 has one
        // leading zero and takes 2. The limit of 8 also ends the loop for a zero byte.
        for (std::uint8_t mask = 0x80; numberSize < 8 && (byteAt(data, sizeAt) & mask) == 0;
             mask = static_cast<std::uint8_t>(mask >> 1))
            ++numberSize;
        std::size_t nameAt = sizeAt + numberSize;
        if (nameAt + 4 > data.size()) return false;
        while (nameAt < data.size() && data[nameAt] == '\0') ++nameAt;
        // Zero padding before the name has been skipped, which may leave fewer than four bytes;
        // matchesAt checks the size again.
        return matchesAt(data, nameAt, "webm");
    }
    return false;
}

// An MPEG audio layer III frame header at `at`.
bool isMp3FrameHeader(std::string_view data, std::size_t at) {
    if (data.size() < at + 4) return false;
    // The frame sync is eleven set bits: the whole first byte and the top three bits of the
    // second.
    if (byteAt(data, at) != 0xFF || (byteAt(data, at + 1) & 0xE0) != 0xE0) return false;
    const unsigned layer = (byteAt(data, at + 1) & 0x06u) >> 1;
    const unsigned bitRate = (byteAt(data, at + 2) & 0xF0u) >> 4;
    const unsigned sampleRate = (byteAt(data, at + 2) & 0x0Cu) >> 2;
    // Layer III is coded as 1. Bit rate index 15 and sample rate index 3 stand for no usable rate,
    // so they rule a header out.
    return layer == 1 && bitRate != 15 && sampleRate != 3;
}

// The length of the frame whose valid header is at `at`.
std::size_t mp3FrameSize(std::string_view data, std::size_t at) {
    static constexpr std::uint32_t kMpeg1Rates[] = {0,      32000,  40000,  48000,  56000,  64000,
                                                    80000,  96000,  112000, 128000, 160000, 192000,
                                                    224000, 256000, 320000, 0};
    static constexpr std::uint32_t kMpeg2Rates[] = {0,      8000,   16000,  24000, 32000, 40000,
                                                    48000,  56000,  64000,  80000, 96000, 112000,
                                                    128000, 144000, 160000, 0};
    // The last entry keeps the division below from dividing by zero; isMp3FrameHeader already
    // rejects that index.
    static constexpr std::uint32_t kSampleRates[] = {44100, 48000, 32000, 1};
    const unsigned version = (byteAt(data, at + 1) & 0x18u) >> 3;
    const unsigned rateIndex = (byteAt(data, at + 2) & 0xF0u) >> 4;
    const std::uint32_t bitRate =
        (version & 1u) != 0 ? kMpeg1Rates[rateIndex] : kMpeg2Rates[rateIndex];
    const std::uint32_t sampleRate = kSampleRates[(byteAt(data, at + 2) & 0x0Cu) >> 2];
    const std::uint32_t scale = version == 1 ? 72 : 144;
    // The division rounds down. A header FF FB 90 has bit rate 128000 and sample rate 44100, so
    // 128000 * 144 / 44100 gives 417; with FF FB 92 the padding bit makes it 418.
    std::size_t size = bitRate * scale / sampleRate;
    if ((byteAt(data, at + 2) & 0x02u) != 0) ++size;
    return size;
}

// Two layer III frame headers, the second where the first frame's length says.
bool isMp3WithoutId3(std::string_view data) {
    if (!isMp3FrameHeader(data, 0)) return false;
    const std::size_t skip = mp3FrameSize(data, 0);
    // A bit rate index of 0 gives a size of 0 or 1, which would place the second header inside the
    // first one; anything shorter than a header is refused.
    if (skip < 4 || skip > data.size()) return false;
    return isMp3FrameHeader(data, skip);
}

std::string_view sniffAudioVideo(std::string_view data) {
    if (std::string_view type = matchTable(data, kAudioVideo); !type.empty()) return type;
    if (isMp4(data)) return "video/mp4";
    if (isWebm(data)) return "video/webm";
    if (isMp3WithoutId3(data)) return "audio/mpeg";
    return {};
}

bool isBinaryByte(std::uint8_t b) {
    // Tab, line feed, form feed, carriage return and escape (0x1B) are left out as they occur in
    // text. Bytes from 0x80 up are not binary either, so UTF-8 passes.
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

}  // namespace

std::string_view contentTypeForName(std::string_view fileName) {
    const std::size_t slash = fileName.rfind('/');
    if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return {};
    // Only the part after the last dot counts: "a.tar.gz" looks up "gz". A name ending in a dot
    // gives an empty extension, which no row has.
    const std::string_view extension = fileName.substr(dot + 1);
    for (const Extension& e : kExtensions)
        if (text::equalsIgnoringAsciiCase(extension, e.extension)) return e.type;
    return {};
}

std::string_view sniffContentType(std::string_view head) {
    // From here on only `data` is used, so bytes past the limit cannot change the answer.
    const std::string_view data = head.substr(0, kSniffLength);
    if (std::string_view type = sniffScriptable(data); !type.empty()) return type;
    if (std::string_view type = matchTable(data, kTextMarks); !type.empty()) return type;
    if (std::string_view type = matchTable(data, kImages); !type.empty()) return type;
    if (std::string_view type = sniffAudioVideo(data); !type.empty()) return type;
    if (std::string_view type = matchTable(data, kArchives); !type.empty()) return type;
    if (std::string_view type = matchTable(data, kFonts); !type.empty()) return type;
    if (data.size() >= 36 && matchesAt(data, 34, "LP")) return "application/vnd.ms-fontobject";
    // One binary byte anywhere in the head is enough; an empty head has none and becomes plain
    // text.
    for (char c : data)
        if (isBinaryByte(static_cast<std::uint8_t>(c))) return "application/octet-stream";
    return kPlainText;
}

}  // namespace qrlabel::files
