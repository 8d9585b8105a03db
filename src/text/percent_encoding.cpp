#include "text/percent_encoding.hpp"

namespace qrlabel::text {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percentEncode(std::string_view text, bool (*isKept)(unsigned char byte)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(percentEncodedSize(text, isKept));
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (isKept(byte)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::size_t percentEncodedSize(std::string_view text, bool (*isKept)(unsigned char byte)) {
    std::size_t size = 0;
    for (const char c : text) size += isKept(static_cast<unsigned char>(c)) ? 1u : 3u;
    return size;
}

bool isUnreserved(unsigned char byte) noexcept {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

std::optional<std::string> decodePercent(std::string_view text) {
    std::string out(text);
    const std::optional<std::size_t> size = decodePercentInPlace(out);
    if (!size) return std::nullopt;
    out.resize(*size);
    return out;
}

std::optional<std::size_t> decodePercentInPlace(std::span<char> text) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i, ++out) {
        if (text[i] != '%') {
            text[out] = text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        text[out] = static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace qrlabel::text
