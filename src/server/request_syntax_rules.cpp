#include "server/request_head_rules.hpp"

#include <algorithm>
#include <cctype>

#include "text/ascii_case.hpp"
#include "http/field_values.hpp"

namespace qrlabel::server {
namespace {

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool isUnreservedOrSubDelim(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool isRegName(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
        } else if (!isUnreservedOrSubDelim(text[i])) {
            return false;
        }
    }
    return true;
}

// The inside of "[...]": an IPv6 address (hex digits, ':' and '.' for an embedded IPv4
// address) or "v" HEXDIG+ "." followed by unreserved, sub-delims and ':'.
bool isIpLiteralInside(std::string_view text) {
    if (text.empty()) return false;
    if (text[0] == 'v' || text[0] == 'V') {
        const std::size_t dot = text.find('.');
        if (dot == std::string_view::npos || dot == 1 || dot + 1 == text.size()) return false;
        if (!std::all_of(text.begin() + 1, text.begin() + static_cast<long>(dot), isHexDigit))
            return false;
        return std::all_of(text.begin() + static_cast<long>(dot) + 1, text.end(),
                           [](char c) { return c == ':' || isUnreservedOrSubDelim(c); });
    }
    return text.find(':') != std::string_view::npos &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ':' || c == '.' || isHexDigit(c); });
}

bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A byte the parser takes inside a request target: visible ASCII or any byte above it.
bool isTargetByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7f;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void addConnectionTokens(ConnectionOptions& options, std::string_view value) {
    http::forEachListItem(value, [&](std::string_view token) {
        if (text::equalsIgnoringAsciiCase(token, "close")) options.close = true;
        if (text::equalsIgnoringAsciiCase(token, "keep-alive")) options.keepAlive = true;
    });
}

bool keepsConnection(unsigned version, const ConnectionOptions& options, bool hasTransferCoding) {
    if (options.close) return false;
    if (version >= 11) return true;
    return options.keepAlive && !hasTransferCoding;
}

RequestLineVersion readRequestLineVersion(std::string_view block) {
    constexpr RequestLineVersion leftToParser{VersionSupport::asSent, 0};
    const std::size_t newline = block.find('\n');
    if (newline == std::string_view::npos || newline == 0 || block[newline - 1] != '\r')
        return leftToParser;
    const std::string_view line = block.substr(0, newline - 1);
    constexpr std::size_t kVersionSize = 8;  // "HTTP/" DIGIT "." DIGIT
    const std::size_t methodEnd = line.find(' ');
    if (methodEnd == std::string_view::npos || methodEnd == 0 ||
        line.size() < methodEnd + 2 + kVersionSize + 1)
        return leftToParser;
    const std::size_t versionAt = line.size() - kVersionSize;
    const std::string_view method = line.substr(0, methodEnd);
    const std::string_view target = line.substr(methodEnd + 1, versionAt - 1 - (methodEnd + 1));
    const std::string_view version = line.substr(versionAt);
    if (line[versionAt - 1] != ' ' || !std::all_of(method.begin(), method.end(), isTokenChar) ||
        target.empty() || !std::all_of(target.begin(), target.end(), isTargetByte) ||
        !version.starts_with("HTTP/") || !isDigit(version[5]) || version[6] != '.' ||
        !isDigit(version[7]))
        return leftToParser;
    if (version[5] != '1') return {VersionSupport::notSupported, 0};
    if (version[7] > '1') return {VersionSupport::servedAsHttp11, versionAt + 7};
    return leftToParser;
}

bool hasFoldedLine(std::string_view block) {
    for (std::size_t newline = block.find('\n'); newline != std::string_view::npos;
         newline = block.find('\n', newline + 1)) {
        if (newline + 1 < block.size() && (block[newline + 1] == ' ' || block[newline + 1] == '\t'))
            return true;
    }
    return false;
}

bool isSafeChunkExtension(std::string_view extension) {
    return std::none_of(extension.begin(), extension.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7f;
    });
}

bool isValidHost(std::string_view value) {
    std::string_view host = value;
    std::string_view port;
    if (!value.empty() && value.front() == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos || !isIpLiteralInside(value.substr(1, close - 1)))
            return false;
        host = value.substr(0, close + 1);
        const std::string_view rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port = rest.substr(1);
        }
    } else {
        const std::size_t colon = value.rfind(':');
        if (colon != std::string_view::npos) {
            host = value.substr(0, colon);
            port = value.substr(colon + 1);
        }
        if (!isRegName(host)) return false;
    }
    return std::all_of(port.begin(), port.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace qrlabel::server
