#include "text/percent_encoding.hpp"

namespace qrlabel::text {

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
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
           byte == '~';
}

}  // namespace qrlabel::text
