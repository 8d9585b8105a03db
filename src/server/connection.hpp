// Serving one accepted connection: reading its requests, answering them, ending it cleanly.

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/limits.hpp"
#include "http/request.hpp"
#include "server/idle_connections.hpp"
#include "server/request_budget.hpp"
#include "sys/unique_fd.hpp"

namespace qrlabel::server {

// The request line and headers of one request may take kMaxHeaderBytes, with kHeaderSlack
// more read before the block counts as too large (status 431); see http/limits.hpp.
using http::kHeaderSlack;
using http::kMaxHeaderBytes;

// Where one request that a handler was given lies in its connection's input, as offsets from
// the connection's first byte: its request line's first byte, one past its header block, and
// one past its body once the body has been read to its end (bodyRead).
struct RequestPlace {
    std::uint64_t start = 0;
    std::uint64_t headEnd = 0;
    std::uint64_t end = 0;
    bool bodyRead = false;
};

// How much one connection may make us hold and wait for. Tests and the fuzzer make them
// small; the service uses the defaults.
struct ConnectionLimits {
    // A header block (empty lines before it included) of more bytes gets 431.
    std::size_t headerBlockBytes = http::kHeaderBlockBytes;
    // Bytes held while a body is discarded: a chunk-size line with its extensions, or the
    // trailer section (this bounds trailers too), longer than this closes the connection.
    std::size_t chunkLineBytes = http::kHeaderBlockBytes;
    // When the connection ends with input unread: what is discarded, for how long at most,
    // before the socket closes.
    std::size_t lingerBytes = http::kLingerBytes;
    std::chrono::milliseconds linger = http::kLingerTime;
    // What the connection's input buffer and a long head take above kIdleCapacity each is
    // drawn from this, shared with every other connection; none: no such limit.
    SharedBudget* budget = &requestBudget();
    // Where the connection waits between requests, so that the listener can ask it to close
    // when the budget admits no new one; none: nowhere.
    IdleConnections* idle = nullptr;
    // For tests that hold the server's reading against another parser's: each request given
    // to the handler is added here, in order. None: nothing is kept.
    std::vector<RequestPlace>* places = nullptr;
};

// Serves one accepted connection until it ends: reads a request, hands it to `handler`
// through a SocketResponseWriter, which frames the answer and may narrow whether the
// connection stays (socket_response_writer.hpp, "Framing"), discards whatever of the request
// body is left, and goes on while the connection may stay open. No time limits.
//
// Reading is bounded by construction: the header block is framed before it is parsed
// (RequestHeadFramer), so at most limits.headerBlockBytes bytes are held for it, whatever
// the number or size of its fields, and parsed with Beast's checks into storage of our own
// (RequestParser), which keeps the fields that `handler` reads (handler.fieldsRead()) and no
// others; the block is let go, and the input buffer back to 4 KiB, before the
// handler runs. A body is counted and dropped, holding at most limits.chunkLineBytes bytes.
// Above 4 KiB each, the input buffer and the head draw on limits.budget: when it is spent, a
// header block gets 431 and a chunk line or trailer section the quiet close, as if past
// their own bounds.
//
// Between requests (and before the first) the connection holds no input buffer and gives
// back the stack its last request touched (sys::OwnStackThreads::releaseUnusedStack), then
// waits in limits.idle for the next request's first byte; asked to close there, it ends
// without a word, as HTTP/1.1 lets a server end an idle connection. A handler's
// holdMemory draws on limits.budget, waiting for it.
//
// Answers of the server itself, which no handler sees, each closing the connection: plain-text
// replies (http::writeStatusReply) framed by the same writer, so that HEAD gets none of their
// body:
// - 431: a header block over limits.headerBlockBytes, or RequestParser's tooLarge;
// - 400: RequestParser's badRequest (its syntax, Host and framing rules), or a target that
//   http::parseRequestTarget refuses;
// - 505: RequestParser's versionNotSupported (see readRequestLineVersion).
// A malformed body (RequestParser::BodyOutcome::bad), or a chunk line or trailer section
// over its bound, closes the connection without a word after the response.
// The connection closes after the response when keepsConnection (keep_alive_rules.hpp) says
// so, and when the client waits for "100 Continue" before a body (which is not sent).
// Whenever the connection ends with input that may still come, sending stops first and the
// input is discarded for limits.linger and limits.lingerBytes at most, so the client sees an
// orderly close after the reply rather than a reset.
//
// Never throws: an exception from a handler (or from this code) ends this connection only,
// with the line "http: error serving <peer>: <what>; ..." on standard error; when no status
// line went out yet the client gets 500 first. `peer` names the client in that line, such
// as "127.0.0.1:5555" or "[::1]:5555".
void serveConnection(sys::UniqueFd socket, const std::string& peer, const http::Handler& handler,
                     const ConnectionLimits& limits = {}) noexcept;

}  // namespace qrlabel::server
