#include "server/request_syntax_rules.hpp"

#include <algorithm>
#include <cctype>

#include "http/field_values.hpp"
#include "text/ascii_case.hpp"

namespace qrlabel::server {
namespace {

// isalnum is undefined for negative values, which a signed char gives for bytes above 0x7f.
bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A byte the parser takes inside a request target: visible ASCII or any byte above it.
bool isTargetByte(char c) {
    // As a signed char, a byte above 0x7f would compare below 0x20 and be refused.
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7f;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

RequestLineVersion readRequestLineVersion(std::string_view block) {
    // Returned both for malformed lines and for plain 1.0 and 1.1, so it does not mean the line is
    // valid.
    constexpr RequestLineVersion leftToParser{VersionSupport::asSent, 0};
    const std::size_t newline = block.find('\n');
    if (newline == std::string_view::npos || newline == 0 || block[newline - 1] != '\r')
        return leftToParser;
    const std::string_view line = block.substr(0, newline - 1);
    constexpr std::size_t kVersionSize = 8;  // "HTTP/" DIGIT "." DIGIT
    const std::size_t methodEnd = line.find(' ');
    // Needs a space, one target byte, a space and the version after the method; this also keeps
    // the subtractions below from wrapping.
    if (methodEnd == std::string_view::npos || methodEnd == 0 ||
        line.size() < methodEnd + 2 + kVersionSize + 1)
        return leftToParser;
    const std::size_t versionAt = line.size() - kVersionSize;
    const std::string_view method = line.substr(0, methodEnd);
    // For "GET /a HTTP/1.2" methodEnd is 3 and versionAt is 7, which leaves "/a". An extra space
    // would land in the target and fail isTargetByte.
    const std::string_view target = line.substr(methodEnd + 1, versionAt - 1 - (methodEnd + 1));
    const std::string_view version = line.substr(versionAt);
    if (line[versionAt - 1] != ' ' || !std::all_of(method.begin(), method.end(), isTokenChar) ||
        target.empty() || !std::all_of(target.begin(), target.end(), isTargetByte) ||
        !version.starts_with("HTTP/") || !isDigit(version[5]) || version[6] != '.' ||
        !isDigit(version[7]))
        return leftToParser;
    if (version[5] != '1') return {VersionSupport::notSupported, 0};
    // The line starts at the block's first byte, so this offset holds in the block too: 14 in "GET
    // /a HTTP/1.2".
    if (version[7] > '1') return {VersionSupport::servedAsHttp11, versionAt + 7};
    return leftToParser;
}

bool isSafeChunkExtension(std::string_view extension) {
    return std::none_of(extension.begin(), extension.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

void TransferCodings::add(std::string_view fieldValue) {
    http::forEachListItem(fieldValue, [this](std::string_view item) {
        if (!std::all_of(item.begin(), item.end(), isTokenChar)) valid = false;
        lastIsChunked = text::equalsIgnoringAsciiCase(item, "chunked");
        if (lastIsChunked) ++chunked;
    });
}

}  // namespace qrlabel::server
