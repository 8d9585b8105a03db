#pragma once

#include <cstddef>
#include <string_view>

namespace qrlabel::server {

// The connection options a request asked for, over all its Connection lines.
struct ConnectionOptions {
    bool close = false;      // some line holds the token "close"
    bool keepAlive = false;  // some line holds the token "keep-alive"
};

// Adds the comma-separated tokens of one Connection line (any case, optional white space
// around each) to `options`.
void addConnectionTokens(ConnectionOptions& options, std::string_view value);

// Whether the connection may carry another request after this one's response: "close"
// always ends it; HTTP/1.1 (`version` 11) keeps it otherwise; HTTP/1.0 keeps it only when
// asked "keep-alive" and the request has no transfer coding (RFC 9112, section 6.1: a 1.0
// client cannot know where such a body ends, so the connection closes after the response).
bool keepsConnection(unsigned version, const ConnectionOptions& options, bool hasTransferCoding);

// Whether `value` is a Host field value RFC 9112, section 3.2 allows: empty, or
// uri-host [ ":" port ] as RFC 3986 writes it: an IP literal in brackets (IPv6 or IPvFuture
// characters), or a reg-name (which covers IPv4 addresses) of unreserved characters,
// sub-delims and %XX escapes; the port is decimal digits, possibly none.
bool isValidHost(std::string_view value);

// How the service takes the HTTP version of a request line (RFC 9110, section 2.5): 1.0 and
// 1.1 as they are; a later 1.x as 1.1, the highest it speaks of that major version; any other
// major version not at all (505). A request line that is not method SP target SP
// "HTTP/" DIGIT "." DIGIT is left to the parser, which rejects it.
enum class VersionSupport { asSent, servedAsHttp11, notSupported };
struct RequestLineVersion {
    VersionSupport support;
    std::size_t minorAt;  // servedAsHttp11: the offset of the minor digit in the block
};
RequestLineVersion readRequestLineVersion(std::string_view block);

// Whether a line of `block` after its first starts with a space or tab: obsolete line
// folding (RFC 9112, section 5.2). A proxy that drops the continuation line, or takes it for
// a field of its own, reads other fields than we would, framing fields included.
bool hasFoldedLine(std::string_view block);

// Whether the bytes between a chunk's size and its line end hold no control byte but HTAB,
// and no DEL. Quoted or not: a proxy that ends a line at a bare LF, or stops at another
// control byte, would frame the body differently.
bool isSafeChunkExtension(std::string_view extension);

}  // namespace qrlabel::server
