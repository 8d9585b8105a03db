#include "web/connection.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <exception>
#include <limits>
#include <stdexcept>
#include <optional>

#include "log/dated_log.hpp"
#include "web/clean_path.hpp"
#include "web/connection_writer.hpp"
#include "web/http_date.hpp"

namespace qrlabel::web {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

// A request body that nobody reads: the parser counts its bytes and forgets them, so a
// body of any size passes through a buffer of a few kilobytes.
struct DiscardBody {
    struct value_type {};

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type&) {}
        void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
            ec = {};
            return net::buffer_size(buffers);
        }
        void finish(error_code& ec) { ec = {}; }
    };
};

using RequestParser = http::request_parser<DiscardBody>;

// The blocking socket as the parser's read stream.
class SocketReader {
public:
    explicit SocketReader(int fd) : fd_(fd) {}

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
        ec = {};
        for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
             ++it) {
            const net::mutable_buffer buffer = *it;
            if (buffer.size() == 0) continue;
            for (;;) {
                const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
                if (n > 0) {
                    received_ += static_cast<std::size_t>(n);
                    return static_cast<std::size_t>(n);
                }
                if (n == 0) {
                    ec = net::error::eof;
                    return 0;
                }
                if (errno == EINTR) continue;
                ec = error_code(errno, boost::system::system_category());
                return 0;
            }
        }
        return 0;
    }

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers) {
        error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

    // Bytes received so far.
    std::uint64_t received() const { return received_; }

private:
    int fd_;
    std::uint64_t received_ = 0;
};

// After a big request the buffer goes back to this size at most, so an idle connection
// holds little memory.
constexpr std::size_t kIdleBufferCapacity = 4096;

void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The server's own reply to a request no handler may see; the connection closes after it.
void sendErrorReply(int fd, http::status status) {
    std::string text = std::to_string(static_cast<unsigned>(status));
    text.push_back(' ');
    text.append(http::obsolete_reason(status));
    std::string reply = "HTTP/1.1 " + text + "\r\n";
    reply.append("Content-Type: text/plain; charset=utf-8\r\n");
    reply.append("Content-Length: " + std::to_string(text.size()) + "\r\n");
    reply.append("Date: " + formatHttpDate(static_cast<std::int64_t>(std::time(nullptr))) +
                 "\r\n");
    reply.append("Connection: close\r\n\r\n");
    reply.append(text);
    sendAll(fd, reply);
}

// Closing a socket that still holds unread request bytes makes the kernel send a reset,
// which can destroy the reply before the client reads it. So: stop sending, then read and
// drop what the client still sends, for a short while at most, before the descriptor closes.
// A client that has sent all it meant to send and nothing more is not waited for.
void closeGently(int fd, bool moreMayCome) {
    int unread = 0;
    if (!moreMayCome && ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0) {
        ::shutdown(fd, SHUT_WR);
        return;
    }
    constexpr auto kLinger = std::chrono::milliseconds(500);
    constexpr std::size_t kMaxDiscard = 1024 * 1024;
    ::shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + kLinger;
    char scratch[1024];
    std::size_t discarded = 0;
    while (discarded < kMaxDiscard) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;
        discarded += static_cast<std::size_t>(n);
    }
}

bool expectsContinue(const http::request_header<>& head) {
    const auto it = head.find(http::field::expect);
    return it != head.end() && beast::iequals(it->value(), "100-continue");
}

// Serves one request from `buffer` and the socket. True when the connection may carry the
// next one.
bool serveOneRequest(int fd, SocketReader& reader, beast::flat_buffer& buffer,
                     const Router& router) {
    RequestParser parser;
    parser.header_limit(kMaxHeaderBytes + kHeaderSlack);
    // No body limit. Boost 1.74 misreads boost::none here as a limit below every length,
    // so the largest value stands for "none".
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());

    error_code ec;
    const std::uint64_t start = reader.received() - buffer.size();
    try {
        http::read_header(reader, buffer, parser, ec);
    } catch (const std::length_error&) {
        // Beast keeps each header field in at most 65,535 bytes; a longer one is a field
        // too large even when the whole block is within the limit.
        ec = http::error::header_limit;
    }
    // Beast applies its limit to the request line and to the fields each on their own, so
    // a block of both can reach twice the limit: count the whole block here.
    if (!ec && reader.received() - buffer.size() - start > kMaxHeaderBytes + kHeaderSlack)
        ec = http::error::header_limit;
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return false;
    if (ec == http::error::header_limit) {
        sendErrorReply(fd, http::status::request_header_fields_too_large);
        closeGently(fd, true);
        return false;
    }
    // Every other parser error, an HTTP version other than 1.0 and 1.1 included.
    if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
        sendErrorReply(fd, http::status::bad_request);
        closeGently(fd, true);
        return false;
    }
    if (ec) return false;  // the socket failed

    const http::request_header<>& head = parser.get().base();
    // A transfer coding that does not end in chunked leaves the body's length unknown: the
    // parser would take the body for no body and its bytes for the next request.
    const bool unknownBodyLength =
        head.find(http::field::transfer_encoding) != head.end() && !parser.chunked();
    std::optional<TargetParts> target = parseRequestTarget(head.target());
    if (!target || unknownBodyLength) {
        sendErrorReply(fd, http::status::bad_request);
        closeGently(fd, true);
        return false;
    }

    // Without "100 Continue" such a client may never send the body; waiting for it would
    // hang, reading the next request from it would misread the body.
    const bool mustClose = !parser.is_done() && expectsContinue(head);
    ConnectionWriter response(fd, head, mustClose);
    const Request request{head, std::move(target->path), std::move(target->rawQuery)};
    router.serve(response, request);
    if (!response.finish()) {
        closeGently(fd, !parser.is_done());
        return false;
    }

    if (!parser.is_done()) {
        http::read(reader, buffer, parser, ec);
        if (ec) return false;
    }
    if (buffer.capacity() > kIdleBufferCapacity) buffer.shrink_to_fit();
    return true;
}

}  // namespace

void serveConnection(sys::UniqueFd socket, const std::string& peer,
                     const Router& router) noexcept {
    try {
        SocketReader reader(socket.get());
        beast::flat_buffer buffer;
        while (serveOneRequest(socket.get(), reader, buffer, router)) {
        }
    } catch (const std::exception& e) {
        try {
            log::logLine("http: panic serving " + peer + ": " + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            log::logLine("http: panic serving " + peer + ": unknown exception");
        } catch (...) {
        }
    }
}

}  // namespace qrlabel::web
