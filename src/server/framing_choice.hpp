// How a response's body goes on the wire, and what that changes in its header block.

#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "server/body_framing.hpp"

namespace qrlabel::server {

// Whether a response of `status` may carry a body: not 1xx, 204 or 304.
bool allowsBody(unsigned status);

// What the choice rests on when the header block is about to go out.
struct FramingInput {
    unsigned version = 11;  // 10 for HTTP/1.0, else 11
    bool isHead = false;
    unsigned status = 200;
    // The handler has returned, so `bodySize` is the whole body; else more may follow.
    bool handlerDone = false;
    std::uint64_t bodySize = 0;  // body bytes in hand
    // The first "Content-Length" and "Connection" values the handler set, if any.
    std::optional<std::string_view> contentLength = std::nullopt;
    std::optional<std::string_view> connection = std::nullopt;
    bool keepsConnection = false;  // decided so far (ReplyContext::keepsConnection)
};

// The framing, and the header edits the writer makes before the block goes out, in this
// order (a set replaces every line of that name).
struct FramingChoice {
    BodyFraming framing = BodyFraming::none();
    bool dropContentLength = false;  // the handler's value is no length
    std::optional<std::uint64_t> contentLength;  // set "Content-Length" to this
    bool chunked = false;  // set "Transfer-Encoding: chunked"
    std::string_view connection;  // set "Connection" to this unless empty
    bool keepsConnection = false;  // may carry another request after it
};

// Chosen as the header block goes out (see SocketResponseWriter for when that is):
// - no body for HEAD, 1xx, 204 and 304; a HEAD answer whose handler returned having written
//   some bytes, without a length of its own, states their count;
// - a Content-Length the handler set stands (one that is no decimal number is dropped);
// - else, once the handler has returned, the length of what it wrote;
// - else chunked to HTTP/1.1, or until the close to HTTP/1.0;
// - keep-alive only narrows: a body until the close, or a "close" token in the handler's
//   Connection value, ends it. A closing response says "Connection: close", a kept one to
//   HTTP/1.0 "Connection: keep-alive".
FramingChoice chooseFraming(const FramingInput& input);

}  // namespace qrlabel::server
