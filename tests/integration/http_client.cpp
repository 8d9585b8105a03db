/*
 * Blocking HTTP client for the tests, speaking to a port on the loopback address. Received bytes
 * gather in pending_, and readResponse() feeds them to a Beast parser whose hooks fill an
 * HttpResponse. Bytes past the end of one response stay in pending_, so pipelined answers can be
 * read one after another and readUntilClosed() can return what is left. Once eof_ is set, fill()
 * reads no more. httpRequest() wraps all this for a single exchange on a new connection.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/http.hpp>
#include <cctype>

namespace qrlabel::testing {
namespace http = boost::beast::http;

namespace {

// Returns a connected descriptor that the caller must close, or -1. It tries once, without
// retrying.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Works on unsigned char because std::tolower is undefined for negative values, which bytes from
// 0x80 up can be in a plain char.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Beast's parser with storage of our own: Beast's own fields keep a value in at most
// 65,533 bytes, and a redirect's Location may be longer.
class ResponseReader final : public http::basic_parser<false> {
    using error_code = boost::beast::error_code;

public:
    // Only a reference is kept, so `out` must outlive the parser.
    explicit ResponseReader(HttpResponse& out) : out_(out) {}

private:
    void on_request_impl(http::verb, std::string_view, std::string_view, int,
                         error_code& ec) override {
        // The base class demands this hook, but a parser for responses does not call it.
        ec = http::error::bad_method;
    }
    void on_response_impl(int status, std::string_view reason, int version,
                          error_code& ec) override {
        // A set `ec` would stop the parser, so the hooks for responses clear it.
        ec = {};
        out_.status = static_cast<unsigned>(status);
        out_.reason = std::string(reason);
        out_.version = static_cast<unsigned>(version);
    }
    void on_field_impl(http::field, std::string_view name, std::string_view value,
                       error_code& ec) override {
        ec = {};
        // Names are stored in lower case; header() and hasHeader() lower theirs too, which makes
        // lookups ignore case.
        out_.headers.emplace(lower(name), std::string(value));
    }
    void on_header_impl(error_code& ec) override { ec = {}; }
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code& ec) override {
        ec = {};
    }
    std::size_t on_body_impl(std::string_view body, error_code& ec) override {
        ec = {};
        out_.body.append(body);
        // Reports the whole piece as consumed, so the parser does not offer any of it again.
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, std::string_view, error_code& ec) override { ec = {}; }
    std::size_t on_chunk_body_impl(std::uint64_t, std::string_view body, error_code& ec) override {
        // Chunks are joined into the same body; their size lines remain visible only in `raw`.
        return on_body_impl(body, ec);
    }
    void on_finish_impl(error_code& ec) override { ec = {}; }

    HttpResponse& out_;
};

}  // namespace

// Connects and closes at once, sending nothing.
bool canConnect(std::uint16_t port) {
    const int fd = connectTo(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string HttpResponse::header(std::string_view name) const {
    const auto it = headers.find(lower(name));
    // A missing header and an empty one both give ""; hasHeader() tells them apart.
    return it == headers.end() ? std::string() : it->second;
}

bool HttpResponse::hasHeader(std::string_view name) const {
    return headers.count(lower(name)) != 0;
}

// A failed connect is not thrown: fd_ is then -1, and send() and fill() return false.
RawConnection::RawConnection(std::uint16_t port, std::chrono::milliseconds timeout)
    : fd_(connectTo(port)), timeout_(timeout) {}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // One call may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing
        // to a closed connection would raise SIGPIPE and end the test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Ends only the sending direction; answers can still be read.
void RawConnection::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

// False means a timeout or the end of the stream, and only eof_ tells which. After a timeout a
// later call may still succeed.
bool RawConnection::fill() {
    if (eof_ || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout_.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        // A receive error such as a reset counts as the end, too.
        eof_ = true;
        return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

HttpResponse RawConnection::readResponse(bool headRequest) {
    HttpResponse out;
    ResponseReader parser(out);
    // Without eager mode, put() would stop after the header block instead of going on into the
    // body.
    parser.eager(true);
    // An answer to HEAD may announce a length but carries no body; the parser would otherwise wait
    // for one.
    parser.skip(headRequest);
    // Raised far above Beast's default, since some tests expect very long Location values.
    parser.header_limit(8 * 1024 * 1024);
    parser.body_limit(boost::none);
    boost::beast::error_code ec;
    for (;;) {
        if (!pending_.empty()) {
            const std::size_t used =
                parser.put(boost::asio::buffer(pending_.data(), pending_.size()), ec);
            out.raw.append(pending_, 0, used);
            pending_.erase(0, used);
            // Not a failure: the parser has used what it could and wants more input.
            if (ec == http::error::need_more) ec = {};
            if (ec) break;
            if (parser.is_done()) break;
            // Progress was made, so the remaining bytes are tried again before waiting on the
            // socket.
            if (used > 0) continue;
        }
        if (!fill()) {
            // A body without a length ends with the connection, so the parser must be told of the
            // end. After a mere timeout it is not told, and such a response stays incomplete.
            if (eof_ && parser.got_some()) {
                parser.put_eof(ec);
            }
            break;
        }
    }
    out.complete = parser.is_done() && !ec;
    // The status line may already have been stored by now; it is dropped so that a partial header
    // block does not pass for an answer.
    if (!parser.is_header_done()) {
        // As before: what a response that did not get past its header block gives.
        const std::string raw = std::move(out.raw);
        out = HttpResponse{};
        out.raw = raw;
        out.complete = false;
    }
    return out;
}

// Includes bytes left over from readResponse(). It also stops when a wait times out, so returning
// does not prove a close.
std::string RawConnection::readUntilClosed() {
    while (fill()) {
    }
    std::string out;
    out.swap(pending_);
    return out;
}

// Polls in steps of 50 ms, so it overruns `limit` only slightly. Data arriving meanwhile is kept
// in pending_ for later reads.
bool RawConnection::closedByPeer(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (eof_) return true;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return eof_ = true;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return eof_;
}

HttpResponse httpRequest(std::string_view method, std::string_view target,
                         std::string_view extraHeaders) {
    RawConnection connection;
    std::string request;
    request.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: localhost\r\n");
    // Each extra header line must bring its own CRLF.
    request.append(extraHeaders);
    request.append("Connection: close\r\n\r\n");
    // The result is ignored because a failed send shows up as an incomplete response.
    connection.send(request);
    return connection.readResponse(method == "HEAD");
}

}  // namespace qrlabel::testing
