// Serving one accepted connection: reading its requests, answering them, ending it cleanly.

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/limits.hpp"
#include "http/request.hpp"
#include "server/connection_limits.hpp"
#include "sys/unique_fd.hpp"

namespace qrlabel::server {

// The request line and headers of one request may take kMaxHeaderBytes, with kHeaderSlack
// more read before the block counts as too large (status 431); see http/limits.hpp.
using http::kHeaderSlack;
using http::kMaxHeaderBytes;

// Serves one accepted connection until it ends: reads a request, hands it to `handler`
// through a SocketResponseWriter, which frames the answer and may narrow whether the
// connection stays (socket_response_writer.hpp, "Framing"), discards whatever of the request
// body is left, and goes on while the connection may stay open. No time limits.
//
// Reading is one RequestReader (request_reader.hpp): bounded by construction, the header
// block framed before it is parsed and parsed once, the fields that `handler` reads
// (handler.fieldsRead()) kept and no others, the input buffer back to 4 KiB before the
// handler runs. A body is counted and dropped, holding at most limits.chunkLineBytes bytes.
// Above 4 KiB each, the input buffer and the head draw on limits.budget: when it is spent, a
// header block gets 431 and a chunk line or trailer section the quiet close, as if past
// their own bounds.
//
// Between requests (and before the first) the connection holds no input buffer and gives
// back the stack its last request touched (sys::OwnStackThreads::releaseUnusedStack), then
// waits in limits.idle for the next request's first byte (RequestReader::waitForRequest,
// called in this function's own frame, above the head and the response writer); asked to
// close there, it ends without a word, as HTTP/1.1 lets a server end an idle connection. A
// handler's holdMemory draws on limits.budget, waiting for it.
//
// The server's own answers, which no handler sees (RequestReader::readHead's refusals: 431,
// 400, 505), are error replies (http::writeErrorReply) framed by the same writer, so that
// HEAD gets none of their body, and each closes the connection. A malformed body
// (RequestParser::BodyOutcome::bad), or a chunk line or trailer section over its bound,
// closes the connection without a word after the response.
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
