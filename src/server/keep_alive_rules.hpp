// Whether a connection may carry another request after the current one's response.

#pragma once

#include <string_view>

namespace qrlabel::server {

// What the client asked of the connection, over all its Connection lines; whether it stays
// is decided from this (keepsConnection) and may be narrowed by the response.
struct ConnectionOptions {
    bool asksClose = false;      // some line holds the token "close"
    bool asksKeepAlive = false;  // some line holds the token "keep-alive"
};

// Adds the comma-separated tokens of one Connection line (any case, optional white space
// around each) to `options`.
void addConnectionTokens(ConnectionOptions& options, std::string_view value);

// Whether the connection may carry another request after this one's response: "close"
// always ends it; HTTP/1.1 (`version` 11) keeps it otherwise; HTTP/1.0 keeps it only when
// asked "keep-alive" and the request has no transfer coding (RFC 9112, section 6.1: a 1.0
// client cannot know where such a body ends, so the connection closes after the response).
bool keepsConnection(unsigned version, const ConnectionOptions& options, bool hasTransferCoding);

}  // namespace qrlabel::server
