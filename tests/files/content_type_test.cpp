#include "files/content_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qrlabel::files {
namespace {

using namespace std::string_literals;

// The extension is what follows the last dot of the last path component, compared without regard
// to case and as a whole. So "archive.tar.gz" is looked up as gz, "dir.html/readme" has no
// extension, and "file.htmlx" does not pass for html.
TEST(ContentType, ByExtension) {
    struct Row {
        const char* name;
        const char* fileName;
        const char* want;
    };
    const Row rows[] = {
        {"html", "index.html", "text/html; charset=utf-8"},
        {"htm", "a.htm", "text/html; charset=utf-8"},
        {"upper case", "PAGE.HTML", "text/html; charset=utf-8"},
        {"mixed case", "Logo.PnG", "image/png"},
        {"css", "site.css", "text/css; charset=utf-8"},
        {"js", "jquery-1.4.4.min.js", "text/javascript; charset=utf-8"},
        {"json", "data.json", "application/json"},
        {"jpg", "photo.jpg", "image/jpeg"},
        {"jpeg", "photo.jpeg", "image/jpeg"},
        {"gif", "a.gif", "image/gif"},
        {"svg", "a.svg", "image/svg+xml"},
        {"ico", "favicon.ico", "image/x-icon"},
        {"txt", "notes.txt", "text/plain; charset=utf-8"},
        {"pdf", "manual.pdf", "application/pdf"},
        {"wasm", "m.wasm", "application/wasm"},
        {"webp", "a.webp", "image/webp"},
        {"xml", "feed.xml", "text/xml; charset=utf-8"},
        {"woff2", "f.woff2", "font/woff2"},
        {"mp4", "clip.mp4", "video/mp4"},
        {"last dot counts", "archive.tar.gz", "application/gzip"},
        {"directory part ignored", "dir.html/readme", ""},
        {"no extension", "README", ""},
        {"trailing dot", "file.", ""},
        {"unknown extension", "file.xyz", ""},
        {"extension prefix is not enough", "file.htmlx", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(contentTypeForName(row.fileName), row.want);
    }
}

// A valid MPEG-1 layer III frame header: 128 kbit/s, 44.1 kHz, no padding, so the frame is
// 144 * 128000 / 44100 = 417 bytes long.
std::string mp3Frames(std::size_t secondAt) {
    // Leaves exactly enough room for the second four-byte header at the end. secondAt must be at
    // least 4, or the two headers would overlap.
    std::string data(secondAt + 4, '\0');
    // The s suffix keeps the final zero byte. Without it the header would be three bytes long, and
    // each replace of four bytes would shorten the data and shift what follows.
    const std::string header = "\xFF\xFB\x90\x00"s;
    data.replace(0, 4, header);
    data.replace(secondAt, 4, header);
    return data;
}

// Lays out an MP4 file type box: a four-byte big-endian size, "ftyp", the major brand, four zero
// bytes of version, then the compatible brands. Brands have to be four characters each.
std::string mp4Head(const std::string& majorBrand, const std::string& compatible) {
    std::string box = "ftyp" + majorBrand + "\0\0\0\0"s + compatible;
    // The size counts its own four bytes. With one compatible brand the box holds 4 + 4 + 4 + 4 =
    // 16 bytes, so the value is 20. It must fit in one byte, because the upper three are written
    // as zeros.
    const auto size = static_cast<char>(box.size() + 4);
    return "\0\0\0"s + size + box;
}

TEST(ContentType, SniffsSignatures) {
    struct Row {
        const char* name;
        std::string head;
        const char* want;
    };
    const std::string html = "text/html; charset=utf-8";
    const Row rows[] = {
        {"doctype", "<!DOCTYPE html>\n<p>", "text/html; charset=utf-8"},
        {"html tag after white space", " \t\r\n<HTML><body>", "text/html; charset=utf-8"},
        {"lower case tag", "<html lang=zh>", "text/html; charset=utf-8"},
        {"short tag b", "<b>bold</b>", "text/html; charset=utf-8"},
        {"comment", "<!-- x -->", "text/html; charset=utf-8"},
        {"tag needs a terminator", "<bold>", "text/plain; charset=utf-8"},
        {"tag at the very end", "<html", "text/plain; charset=utf-8"},
        {"xml", "<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
        {"pdf", "%PDF-1.7\n", "application/pdf"},
        {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
        {"utf-16be mark", "\xFE\xFF\0a"s, "text/plain; charset=utf-16be"},
        {"utf-16le mark",
         "\xFF\xFE"
         "a\0"s,
         "text/plain; charset=utf-16le"},
        {"utf-8 mark", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
        {"gif87a", "GIF87a...", "image/gif"},
        {"gif89a", "GIF89a...", "image/gif"},
        {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
        {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
        {"bmp", "BM\x36\0\0\0"s, "image/bmp"},
        {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
        {"ico", "\0\0\1\0\1\0"s, "image/x-icon"},
        {"cursor", "\0\0\2\0\1\0"s, "image/x-icon"},
        {"mp4 major brand", mp4Head("mp42", "isom"), "video/mp4"},
        {"mp4 compatible brand", mp4Head("isom", "mp41"), "video/mp4"},
        {"ftyp without mp4 brand", mp4Head("qt  ", "qt  "), "application/octet-stream"},
        {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
        {"matroska is not webm", "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska"s,
         "application/octet-stream"},
        {"mp3 with ID3", "ID3\x04\0\0\0\0\0\0"s, "audio/mpeg"},
        {"mp3 two frames", mp3Frames(417), "audio/mpeg"},
        {"mp3 second frame misplaced", mp3Frames(420), "application/octet-stream"},
        {"ogg", "OggS\0\2\0\0"s, "application/ogg"},
        {"wave", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
        {"avi", "RIFF\x24\0\0\0AVI LIST"s, "video/avi"},
        {"midi", "MThd\0\0\0\x06\0\1"s, "audio/midi"},
        {"aiff",
         "FORM\0\0\0\x10"
         "AIFFCOMM"s,
         "audio/aiff"},
        {"gzip", "\x1F\x8B\x08\0\0\0\0\0"s, "application/x-gzip"},
        {"zip", "PK\x03\x04\x14\0"s, "application/zip"},
        {"rar", "Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
        {"truetype", "\0\1\0\0\0\x0F\0\x80"s, "font/ttf"},
        {"opentype", "OTTO\0\x0B"s, "font/otf"},
        {"collection", "ttcf\0\1\0\0"s, "font/collection"},
        {"woff", "wOFF\0\1\0\0"s, "font/woff"},
        {"woff2", "wOF2\0\1\0\0"s, "font/woff2"},
        {"embedded opentype", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
        {"plain text", "hello, world\n", "text/plain; charset=utf-8"},
        {"utf-8 text", "标签\t\r\n\x0C\x1B", "text/plain; charset=utf-8"},
        {"empty", "", "text/plain; charset=utf-8"},
        {"NUL byte", "abc\0def"s, "application/octet-stream"},
        {"vertical tab", "abc\x0B", "application/octet-stream"},
        {"control byte 0x1F", "abc\x1F", "application/octet-stream"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sniffContentType(row.head), row.want);
    }
}

// Pins the window to kSniffLength bytes from both sides: a byte just past it has no effect, and
// the last byte within it does.
TEST(ContentType, LooksOnlyAtTheFirst512Bytes) {
    std::string text(kSniffLength, 'a');
    EXPECT_EQ(sniffContentType(text + '\0'), "text/plain; charset=utf-8");
    // The zero byte now sits at index kSniffLength - 1, the last one examined.
    text.back() = '\0';
    EXPECT_EQ(sniffContentType(text), "application/octet-stream");
    // An HTML opener whose terminator falls just outside the window is not seen whole.
    const std::string late = std::string(kSniffLength - 5, ' ') + "<html>";
    // The five places left in the window take "<html" and the closing bracket lands just beyond,
    // so the tag has no terminator and the content counts as text.
    EXPECT_EQ(sniffContentType(late), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace qrlabel::files
