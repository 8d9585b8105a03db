// Speaks HTTP to the service under test: raw connections, and one-shot requests.

#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qrlabel::testing {

inline constexpr std::uint16_t kServicePort = 1243;

// True when a TCP connection to 127.0.0.1:port can be made now.
bool canConnect(std::uint16_t port);

struct HttpResponse {
    unsigned status = 0;
    unsigned version = 0;                       // 11 or 10
    std::string reason;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;                           // de-chunked
    std::string raw;                            // the bytes as received, framing included
    bool complete = false;                      // the parser saw the whole message

    // The first value of header `name` (any case), or "" when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
};

// A raw TCP connection to the service on 127.0.0.1, for tests where framing matters.
// Every wait is bounded by `timeout`; nothing here blocks for ever.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port = kServicePort,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Sends all bytes; false when the peer is gone.
    bool send(std::string_view bytes);
    // Closes our sending half.
    void shutdownWrite();

    // Reads one response. For the answer to a HEAD request pass `headRequest`, since such a
    // response has no body whatever its headers say.
    HttpResponse readResponse(bool headRequest = false);

    // Reads until the peer closes the connection or the timeout passes; what came.
    std::string readUntilClosed();

    // True when the peer closes the connection (orderly or by reset) within `limit`.
    bool closedByPeer(std::chrono::milliseconds limit = std::chrono::seconds(2));

private:
    bool fill();  // reads more into pending_; false on EOF, error or timeout

    int fd_ = -1;
    std::chrono::milliseconds timeout_;
    std::string pending_;
    bool eof_ = false;
};

// One request on a fresh connection: "METHOD target HTTP/1.1", Host and Connection: close.
HttpResponse httpRequest(std::string_view method, std::string_view target,
                         std::string_view extraHeaders = "");
inline HttpResponse httpGet(std::string_view target) { return httpRequest("GET", target); }

}  // namespace qrlabel::testing
