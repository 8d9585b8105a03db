/*
 * Takes three bytes at a time as a 24-bit group and writes its four 6-bit slices as alphabet
 * characters, over a string that starts out filled with '='.
 */
#include "text/base64.hpp"

#include <cstddef>

namespace qrlabel::text {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Plain char may be signed; without the cast a byte from 0x80 up would spread sign bits over the
// group.
unsigned byteAt(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
    // Every 3 input bytes become 4 characters; a last group of 1 or 2 bytes is padded to 4.
    std::string text((bytes.size() + 2) / 3 * 4, '=');
    char* out = text.data();
    const std::size_t whole = bytes.size() - bytes.size() % 3;
    std::size_t i = 0;
    for (; i < whole; i += 3) {
        const unsigned group =
            byteAt(bytes, i) << 16 | byteAt(bytes, i + 1) << 8 | byteAt(bytes, i + 2);
        out[0] = kAlphabet[group >> 18];
        out[1] = kAlphabet[group >> 12 & 0x3F];
        out[2] = kAlphabet[group >> 6 & 0x3F];
        out[3] = kAlphabet[group & 0x3F];
        out += 4;
    }
    const std::size_t rest = bytes.size() - whole;
    if (rest > 0) {
        // Absent bytes count as zero bits: "M" (0x4D) gives indexes 19 and 16, so "TQ", and the
        // prefilled "==" stays behind it.
        const unsigned group = byteAt(bytes, i) << 16 | (rest == 2 ? byteAt(bytes, i + 1) << 8 : 0);
        out[0] = kAlphabet[group >> 18];
        out[1] = kAlphabet[group >> 12 & 0x3F];
        if (rest == 2) {
            out[2] = kAlphabet[group >> 6 & 0x3F];
        }
    }
    return text;
}

}  // namespace qrlabel::text
