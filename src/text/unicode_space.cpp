#include "text/unicode_space.hpp"

namespace qrlabel::text {
namespace {

// Every White_Space character is at most three bytes long in UTF-8, so only the one-, two-
// and three-byte forms need decoding; anything else is simply "not white space".
char32_t decodeAt(std::string_view s, std::size_t pos, std::size_t length) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    const auto isContinuation = [&](std::size_t i) { return (byte(i) & 0xC0u) == 0x80u; };
    switch (length) {
        case 1:
            return byte(0) < 0x80u ? byte(0) : char32_t{0xFFFFFFFF};
        case 2:
            if ((byte(0) & 0xE0u) != 0xC0u || byte(0) < 0xC2u || !isContinuation(1)) break;
            return (char32_t{byte(0) & 0x1Fu} << 6) | (byte(1) & 0x3Fu);
        case 3: {
            if ((byte(0) & 0xF0u) != 0xE0u || !isContinuation(1) || !isContinuation(2)) break;
            const char32_t cp = (char32_t{byte(0) & 0x0Fu} << 12) |
                                (char32_t{byte(1) & 0x3Fu} << 6) | (byte(2) & 0x3Fu);
            if (cp < 0x800u || (cp >= 0xD800u && cp <= 0xDFFFu)) break;  // overlong, surrogate
            return cp;
        }
        default:
            break;
    }
    return 0xFFFFFFFF;
}

}  // namespace

bool isUnicodeSpace(char32_t c) noexcept {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::size_t leadingSpaceLength(std::string_view text) noexcept {
    if (text.empty()) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80u ? 1 : (lead & 0xE0u) == 0xC0u ? 2
                                           : (lead & 0xF0u) == 0xE0u   ? 3
                                                                       : 0;
    if (length == 0 || length > text.size()) return 0;
    return isUnicodeSpace(decodeAt(text, 0, length)) ? length : 0;
}

std::size_t trailingSpaceLength(std::string_view text) noexcept {
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        const std::size_t pos = text.size() - length;
        const auto lead = static_cast<unsigned char>(text[pos]);
        if ((lead & 0xC0u) == 0x80u) continue;  // a continuation byte: look one further back
        return isUnicodeSpace(decodeAt(text, pos, length)) ? length : 0;
    }
    return 0;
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
