/*
 * Trims by measuring the white-space character at one end of a view and cutting off that many
 * bytes, until the measure is 0. Both directions leave the validity check to decodeUtf8, but the
 * back end must first find where the last character starts. The results are views into the
 * caller's text and must not outlive it.
 */
#include "text/unicode_space.hpp"

#include "text/utf8.hpp"

namespace qrlabel::text {
namespace {

bool isUnicodeSpace(char32_t c) noexcept {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Byte length of the white-space character that `text` ends with, or 0.
std::size_t trailingSpaceLength(std::string_view text) noexcept {
    // Three bytes are enough: the highest code point that isUnicodeSpace accepts, U+3000, takes
    // three in UTF-8.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        const std::size_t pos = text.size() - length;
        const auto lead = static_cast<unsigned char>(text[pos]);
        if ((lead & 0xC0u) == 0x80u) continue;  // a continuation byte: look one further back
        // The character must end exactly at the end of `text`.
        const Utf8Char c = decodeUtf8(text.substr(pos));
        // For the bytes 0x20 0x80 the lead is found at length 2 but decodes to length 1, so the
        // stray 0x80 stops the trimming.
        return c.length == length && isUnicodeSpace(c.codePoint) ? length : 0;
    }
    return 0;
}

}  // namespace

std::size_t leadingSpaceLength(std::string_view text) noexcept {
    const Utf8Char c = decodeUtf8(text);
    return c.length != 0 && isUnicodeSpace(c.codePoint) ? c.length : 0;
}

std::string_view trimLeadingUnicodeSpace(std::string_view text) noexcept {
    while (const std::size_t n = leadingSpaceLength(text)) text.remove_prefix(n);
    return text;
}

std::string_view trimTrailingUnicodeSpace(std::string_view text) noexcept {
    while (const std::size_t n = trailingSpaceLength(text)) text.remove_suffix(n);
    return text;
}

std::string_view trimUnicodeSpace(std::string_view text) noexcept {
    return trimTrailingUnicodeSpace(trimLeadingUnicodeSpace(text));
}

}  // namespace qrlabel::text
