/*
 * Checks a Host value by its characters, without resolving or normalising it. A leading bracket
 * sends the inside to the IP literal check; anything else is cut at its last colon and the front
 * goes to the reg-name check. The port of either shape is checked last.
 */
#include "server/host_syntax.hpp"

#include <algorithm>
#include <cctype>

namespace qrlabel::server {
namespace {

// The cast matters where char is signed: a byte above 0x7F would become a negative argument, for
// which isxdigit is undefined.
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool isUnreservedOrSubDelim(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool isRegName(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // "%4" has size 2, so 0 + 2 >= 2 refuses it before reading past the end; "%41" passes.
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
        // Refuses "v.x", with no digits before the dot, and "v1.", with nothing after it.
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

}  // namespace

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
        // With "a:b:80" the host becomes "a:b", which isRegName refuses for its colon.
        const std::size_t colon = value.rfind(':');
        if (colon != std::string_view::npos) {
            host = value.substr(0, colon);
            port = value.substr(colon + 1);
        }
        if (!isRegName(host)) return false;
    }
    // An empty port passes, which covers both "host" and "host:".
    return std::all_of(port.begin(), port.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace qrlabel::server
