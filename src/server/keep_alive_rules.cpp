#include "server/keep_alive_rules.hpp"

#include "http/field_values.hpp"
#include "text/ascii_case.hpp"

namespace qrlabel::server {

void addConnectionTokens(ConnectionOptions& options, std::string_view value) {
    http::forEachListItem(value, [&](std::string_view token) {
        if (text::equalsIgnoringAsciiCase(token, "close")) options.asksClose = true;
        if (text::equalsIgnoringAsciiCase(token, "keep-alive")) options.asksKeepAlive = true;
    });
}

bool keepsConnection(unsigned version, const ConnectionOptions& options, bool hasTransferCoding) {
    if (options.asksClose) return false;
    if (version >= 11) return true;
    return options.asksKeepAlive && !hasTransferCoding;
}

}  // namespace qrlabel::server
