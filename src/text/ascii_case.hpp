// Compares text ignoring ASCII case only, as HTTP compares its tokens.

#pragma once

#include <cstddef>
#include <string_view>

namespace qrlabel::text {

// `c` with A..Z mapped to a..z; every other byte, UTF-8 included, as it is.
constexpr char toLowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True iff `a` and `b` are equal once A..Z are mapped to a..z in both (the case rule of HTTP
// tokens, media types and file extensions; no other letter is folded).
constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
    return true;
}

// True iff `text` begins with `prefix`, compared as equalsIgnoringAsciiCase does.
constexpr bool startsWithIgnoringAsciiCase(std::string_view text,
                                           std::string_view prefix) noexcept {
    return text.size() >= prefix.size() &&
           equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace qrlabel::text
