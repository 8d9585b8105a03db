#pragma once

#include <string>

#include "sys/unique_fd.hpp"
#include "web/router.hpp"

namespace qrlabel::web {

// The request line and headers of one request may take this many bytes, with
// kHeaderSlack more read before the block counts as too large (status 431).
inline constexpr std::uint32_t kMaxHeaderBytes = 1024 * 1024;
inline constexpr std::uint32_t kHeaderSlack = 4096;

// Serves one accepted connection until it ends: reads a request (a fresh parser each time;
// no time limits), hands it to `router` through a ConnectionWriter (see its framing rules),
// discards whatever of the request body is left, and goes on while the connection may stay
// open. A header block over kMaxHeaderBytes + kHeaderSlack, or one header field over
// 65,533 bytes (the parser's own limit), gets 431; anything that cannot be parsed (a bad
// target, an HTTP version other than 1.0 or 1.1, a transfer coding that does not end in
// chunked) gets 400. Both close the connection, and no handler sees the request. A body
// that the client only sends after "100 Continue" is not waited for: the connection closes
// after the response.
//
// Never throws: an exception from a handler or from the parser ends this connection only,
// with the line "http: panic serving <peer>: <what>" on standard error.
// `peer` names the client in that line, such as "127.0.0.1:5555" or "[::1]:5555".
void serveConnection(sys::UniqueFd socket, const std::string& peer,
                     const Router& router) noexcept;

}  // namespace qrlabel::web
