// How llhttp, a parser that shares no code with ours, reads a byte stream: its messages, where
// each lies, and where and why it stopped.

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qrlabel::fuzz {

// One message as llhttp read it. Offsets count from the stream's first byte.
struct HttpMessage {
    std::size_t start = 0;    // a request's method, a response's "HTTP/"
    std::size_t headEnd = 0;  // one past the header block, once headDone
    std::size_t end = 0;      // one past the message, once complete
    bool headDone = false;
    bool complete = false;
    std::string method;  // requests
    std::string target;  // requests
    unsigned status = 0;  // responses
    unsigned major = 0;
    unsigned minor = 0;
    std::uint64_t bodyLength = 0;  // decoded: chunk framing and trailers not counted
    bool keepAlive = false;        // llhttp's word on the connection, once complete
    bool upgrade = false;          // llhttp stopped after it: Upgrade or CONNECT
};

struct HttpReading {
    std::vector<HttpMessage> messages;
    // What ended the reading: 0 (HPE_OK) when every byte was read, else llhttp's error
    // number, at the offset errorAt, with its reason.
    int error = 0;
    std::size_t errorAt = 0;
    std::string reason;
};

// The requests in `bytes` as llhttp reads them in request mode, strict and with no lenient
// flag. After an upgrade (where llhttp stops, since the bytes after it are another protocol's)
// it reads on with a new parser from where it stopped, as a server that ignores Upgrade does.
HttpReading readRequests(std::string_view bytes);

// The responses in `bytes`, one after another, to the end of the stream (a body without a
// length ends there). `answersHead(i)` says whether the i-th response answers HEAD, so has no
// body whatever its header block says.
HttpReading readResponses(std::string_view bytes,
                          const std::function<bool(std::size_t)>& answersHead);

}  // namespace qrlabel::fuzz
