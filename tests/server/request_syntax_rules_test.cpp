#include "server/request_syntax_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qrlabel::server {
namespace {

TEST(RequestSyntaxRules, ReadsTheRequestLineVersion) {
    struct Row {
        const char* name;
        std::string block;
        VersionSupport support;
        // Offset within the block, from 0, of the digit after the dot: in "GET / HTTP/1.2" the 1
        // is at 11, the dot at 12 and the 2 at 13.
        std::size_t minorAt;  // servedAsHttp11 only
    };
    // A version is judged only in a well-formed line that ends in CRLF. So 2.0 is notSupported
    // after a proper method and target, yet asSent when the target is missing, holds a space or
    // the line never ends.
    const Row rows[] = {
        {"1.1", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", VersionSupport::asSent, 0},
        {"1.0", "GET / HTTP/1.0\r\n\r\n", VersionSupport::asSent, 0},
        {"1.2", "GET / HTTP/1.2\r\n\r\n", VersionSupport::servedAsHttp11, 13},
        {"1.9 after a longer target", "POST /abc?d HTTP/1.9\r\n\r\n",
         VersionSupport::servedAsHttp11, 19},
        {"0.9", "GET / HTTP/0.9\r\n\r\n", VersionSupport::notSupported, 0},
        {"2.0", "GET / HTTP/2.0\r\n\r\n", VersionSupport::notSupported, 0},
        {"obs-text in the target", "GET /\xff HTTP/3.0\r\n\r\n", VersionSupport::notSupported, 0},
        {"a bare LF is left to the parser", "GET / HTTP/2.0\n\n", VersionSupport::asSent, 0},
        {"no target", "GET HTTP/2.0\r\n\r\n", VersionSupport::asSent, 0},
        {"a space in the target", "GET /a b HTTP/2.0\r\n\r\n", VersionSupport::asSent, 0},
        {"a method that is no token", "G(T / HTTP/2.0\r\n\r\n", VersionSupport::asSent, 0},
        {"no method", " / HTTP/2.0\r\n\r\n", VersionSupport::asSent, 0},
        {"lower case", "GET / http/2.0\r\n\r\n", VersionSupport::asSent, 0},
        {"two major digits", "GET / HTTP/11.1\r\n\r\n", VersionSupport::asSent, 0},
        {"no minor", "GET / HTTP/2\r\n\r\n", VersionSupport::asSent, 0},
        {"a line that never ends", "GET / HTTP/2.0", VersionSupport::asSent, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RequestLineVersion got = readRequestLineVersion(row.block);
        EXPECT_EQ(got.support, row.support);
        if (row.support == VersionSupport::servedAsHttp11) {
            EXPECT_EQ(got.minorAt, row.minorAt);
        }
    }
}

TEST(RequestSyntaxRules, ChunkExtensionsHoldNoControlBytesButTab) {
    struct Row {
        const char* name;
        std::string extension;
        bool safe;
    };
    // The rows mark the edges: 0x1f and 0x7f fail, while 0x20, tab and 0xff pass. The NUL row
    // passes its length of 4, because a plain literal would stop at the NUL and leave ";a=".
    const Row rows[] = {
        {"none", "", true},
        {"token values", ";a=b;c", true},
        {"a quoted value with a tab and obs-text", ";a=\"b\tc\xff\"", true},
        {"a bare LF", ";a=\"\nb\"", false},
        {"a bare CR", ";a=\rb", false},
        {"NUL", std::string(";a=\0", 4), false},
        {"ESC", ";a=\x1b", false},
        {"DEL", ";a=\x7f", false},
        {"US, the last control byte", ";a=\x1f", false},
        {"space, the first byte after them", "; a = b", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isSafeChunkExtension(row.extension), row.safe);
    }
}

}  // namespace
}  // namespace qrlabel::server
