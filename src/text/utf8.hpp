// Decodes and encodes UTF-8, one character at a time.

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qrlabel::text {

// One UTF-8 character: its code point and its length in bytes (1 to 4).
struct Utf8Char {
    char32_t codePoint = 0;
    std::size_t length = 0;  // 0: no valid character
};

// The character that `text` starts with, or length 0 when `text` is empty or does not start
// with the shortest-form encoding of a Unicode scalar value (no surrogates, at most
// U+10FFFF, no sequence cut short by the end of `text`).
Utf8Char decodeUtf8(std::string_view text) noexcept;

// Appends `codePoint` (at most U+10FFFF) to `out` encoded as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace qrlabel::text
