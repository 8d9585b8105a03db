// Request syntax Beast's parser lets through that we refuse or read our own way.

#pragma once

#include <cstddef>
#include <string_view>

namespace qrlabel::server {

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

// Whether the bytes between a chunk's size and its line end hold no control byte but HTAB,
// and no DEL. Quoted or not: a proxy that ends a line at a bare LF, or stops at another
// control byte, would frame the body differently.
bool isSafeChunkExtension(std::string_view extension);

// The codings of a request's Transfer-Encoding lines, read one line at a time: the body is
// framed as chunked only when every item is a bare token (empty items ignored, RFC 9110,
// section 5.6.1) and chunked is the last of them and named once (RFC 9112, section 6.1).
// Beast frames a body as chunked when a value only begins with the word ("chunked\xff", or
// "chunked" followed by parameters), where a proxy may take another coding and another body.
struct TransferCodings {
    bool valid = true;
    unsigned chunked = 0;  // items that name chunked
    bool lastIsChunked = false;

    void add(std::string_view fieldValue);
    bool endInChunkedOnce() const { return valid && chunked == 1 && lastIsChunked; }
};

}  // namespace qrlabel::server
