/*
 * Gathers the options of a request's Connection lines and decides from them and the HTTP version
 * whether the connection may be reused.
 */
#include "server/keep_alive_rules.hpp"

#include "http/field_values.hpp"
#include "text/ascii_case.hpp"

namespace qrlabel::server {

void addConnectionTokens(ConnectionOptions& options, std::string_view value) {
    http::forEachListItem(value, [&](std::string_view token) {
        // Flags are only set, never cleared, so repeated lines add up in any order.
        if (text::equalsIgnoringAsciiCase(token, "close")) options.close = true;
        if (text::equalsIgnoringAsciiCase(token, "keep-alive")) options.keepAlive = true;
    });
}

bool keepsConnection(unsigned version, const ConnectionOptions& options, bool hasTransferCoding) {
    if (options.close) return false;
    if (version >= 11) return true;
    return options.keepAlive && !hasTransferCoding;
}

}  // namespace qrlabel::server
