#include "server/connection.hpp"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <string_view>
#include <variant>

#include "http/limits.hpp"
#include "http/plain_text_reply.hpp"
#include "log/dated_log.hpp"
#include "server/request_reader.hpp"
#include "server/socket_response_writer.hpp"

namespace qrlabel::server {
namespace {

// Waits until the client has acknowledged all that was sent, the FIN after it included, or
// the connection has failed. A socket closed with its reply still queued becomes the
// kernel's to finish, outside what the connection was admitted at: many at once (a burst of
// pages to slow readers) pass the kernel's bound on such sockets, and it resets them, reply
// and all. No event says the queue is empty, so it is looked at again and again, ever less
// often; the client's close or a failure wakes the wait at once.
void waitUntilSent(int fd) {
    int delayMs = 1;
    short events = POLLRDHUP;
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) return;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, delayMs);
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
        // Once the client has closed, only its last acknowledgements are still to come.
        if (ready > 0 && (p.revents & POLLRDHUP) != 0) events = 0;
        delayMs = std::min(delayMs * 2, 200);
    }
}

// Ends the connection's sending side. Closing a socket that still holds unread request
// bytes makes the kernel send a reset, which can destroy the reply before the client reads
// it; so when input may still come (`moreMayCome`) or some is waiting, what the client sends
// is read and dropped until it closes its side, for limits.linger and limits.lingerBytes at
// most. Otherwise the connection ends once its reply has arrived. The caller closes the
// descriptor afterwards.
void shutDownAndDrain(int fd, bool moreMayCome, const ConnectionLimits& limits) {
    ::shutdown(fd, SHUT_WR);
    int unread = 0;
    if (!moreMayCome && ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0) {
        waitUntilSent(fd);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + limits.linger;
    char scratch[1024];
    std::size_t discarded = 0;
    while (discarded < limits.lingerBytes) {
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

// The server's own reply to a request that no handler may see, the plain-text reply that
// handlers send too, framed like every other response; the connection ends after it. Without
// `withText` it has its headers alone and an empty body, which answers HEAD and every other
// method alike (for a request whose method never arrived).
void replyAndEnd(int fd, ReplyContext reply, http::ReplyStatus status,
                 const ConnectionLimits& limits, bool withText = true) {
    reply.keepsConnection = false;
    SocketResponseWriter response(fd, reply);
    http::writeErrorReply(response, {.status = status, .headersOnly = !withText});
    response.finish();
    shutDownAndDrain(fd, true, limits);
}

// What the connection knows of the request being served, for the answer to an exception
// that escapes it.
struct Exchange {
    ReplyContext reply;     // as far as it is known
    bool answered = false;  // some of an answer has gone out: no other may follow
};

// Reads and drops the rest of the request's body. True when it ended well and the
// connection may carry the next request.
bool discardBody(int fd, RequestReader& reader, const ConnectionLimits& limits) {
    for (;;) {
        switch (reader.takeBody()) {
            case RequestParser::BodyOutcome::done:
                return true;
            case RequestParser::BodyOutcome::bad:
                shutDownAndDrain(fd, true, limits);
                return false;
            case RequestParser::BodyOutcome::needMore:
                break;
        }
        switch (reader.readMoreBody()) {
            case RequestInput::ReadOutcome::read:
                break;
            case RequestInput::ReadOutcome::full:  // a chunk line or trailers past the bound
            case RequestInput::ReadOutcome::overBudget:
                shutDownAndDrain(fd, true, limits);
                return false;
            case RequestInput::ReadOutcome::closed:
            case RequestInput::ReadOutcome::failed:
                return false;
        }
    }
}

// Serves the next request that `reader` reads. True when the connection may carry another.
// Not inlined: its frame (the head, the response writer) lies below the wait for the next
// request only while it serves one, so the wait keeps fewer stack pages touched.
[[gnu::noinline]] bool serveOneRequest(int fd, RequestReader& reader, const http::Handler& handler,
                                       const ConnectionLimits& limits, Exchange& exchange) {
    RequestReader::Head head = reader.readHead();
    exchange.reply = head.reply;
    if (std::holds_alternative<RequestReader::Ended>(head.outcome)) return false;
    if (const auto* refusal = std::get_if<RequestReader::Refusal>(&head.outcome)) {
        exchange.answered = true;
        replyAndEnd(fd, head.reply, refusal->status, limits, refusal->withText);
        return false;
    }
    const RequestReader::Parsed& parsed = std::get<RequestReader::Parsed>(head.outcome);
    SocketResponseWriter response(fd, head.reply);
    response.drawFrom(limits.budget);
    bool keepsConnection = false;
    try {
        handler(response, parsed.request);
        keepsConnection = response.finish();
    } catch (...) {
        exchange.answered = response.headerSent();
        throw;
    }
    exchange.answered = true;
    if (!keepsConnection) {
        shutDownAndDrain(fd, parsed.bodyFollows, limits);
        return false;
    }
    if (!discardBody(fd, reader, limits)) return false;
    reader.finishRequest();
    return true;
}

// An exception escaped the request's handler or the connection's own code. The client still
// gets a status line when none went out yet, and the connection ends the orderly way.
void endAfterFailure(int fd, const Exchange& exchange, const std::string& peer,
                     std::string_view what, const ConnectionLimits& limits) noexcept {
    try {
        std::string line = "http: error serving " + peer + ": ";
        line.append(what);
        line.append(exchange.answered ? "; connection closed" : "; answered 500");
        log::logLine(line);
    } catch (...) {
    }
    try {
        if (exchange.answered) {
            shutDownAndDrain(fd, true, limits);
        } else {
            replyAndEnd(fd, exchange.reply, beast::http::status::internal_server_error, limits);
        }
    } catch (...) {
    }
}

}  // namespace

void serveConnection(sys::UniqueFd socket, const std::string& peer, const http::Handler& handler,
                     const ConnectionLimits& limits) noexcept {
    const int fd = socket.get();
    Exchange exchange;
    try {
        RequestReader reader(fd, handler.fieldsRead(), limits);
        for (;;) {
            exchange = Exchange{};
            if (!reader.waitForRequest()) return;
            if (!serveOneRequest(fd, reader, handler, limits, exchange)) return;
        }
    } catch (const std::exception& e) {
        endAfterFailure(fd, exchange, peer, e.what(), limits);
    } catch (...) {
        endAfterFailure(fd, exchange, peer, "unknown exception", limits);
    }
}

}  // namespace qrlabel::server
