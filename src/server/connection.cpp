#include "server/connection.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <span>
#include <string_view>

#include "http/limits.hpp"
#include "http/plain_text_reply.hpp"
#include "http/request_target.hpp"
#include "log/dated_log.hpp"
#include "server/request_head_framer.hpp"
#include "server/request_input.hpp"
#include "server/request_parser.hpp"
#include "server/socket_response_writer.hpp"
#include "sys/own_stack_threads.hpp"

namespace qrlabel::server {
namespace {

// Ends the connection's sending side. Closing a socket that still holds unread request
// bytes makes the kernel send a reset, which can destroy the reply before the client reads
// it; so when input may still come (`moreMayCome`) or some is waiting, what the client sends
// is read and dropped until it closes its side, for limits.linger and limits.lingerBytes at
// most. The caller closes the descriptor afterwards.
void shutDownAndDrain(int fd, bool moreMayCome, const ConnectionLimits& limits) {
    ::shutdown(fd, SHUT_WR);
    int unread = 0;
    if (!moreMayCome && ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0) return;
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
void replyAndEnd(int fd, ReplyContext reply, beast::http::status status,
                 const ConnectionLimits& limits, bool withText = true) {
    reply.keepsConnection = false;
    SocketResponseWriter response(fd, reply);
    if (withText) {
        http::writeStatusReply(response, status);
    } else {
        http::writeEmptyStatusReply(response, status);
    }
    response.finish();
    shutDownAndDrain(fd, true, limits);
}

// Whether the bytes of a header block that could not be read whole (after any empty lines,
// CRLF or a lone LF, as RequestHeadFramer skips them) name the method HEAD, whose answer has
// no body even when it is an error; unknown when they end before the method does and might
// still be "HEAD ".
enum class HeadMethod { head, other, unknown };
HeadMethod methodOf(std::string_view bytes) {
    constexpr std::string_view kHead = "HEAD ";
    for (;;) {
        if (bytes.starts_with("\r\n")) {
            bytes.remove_prefix(2);
        } else if (bytes.starts_with('\n')) {
            bytes.remove_prefix(1);
        } else {
            break;
        }
    }
    if (bytes.starts_with(kHead)) return HeadMethod::head;
    return kHead.starts_with(bytes) || bytes == "\r" ? HeadMethod::unknown : HeadMethod::other;
}

// What the connection knows of the request being served, for the answer to an exception
// that escapes it.
struct Exchange {
    ReplyContext reply;     // as far as it is known
    bool answered = false;  // some of an answer has gone out: no other may follow
};

// Reads until `framer` finds one request's header block in `input`. The block, or nothing
// when the connection ended first (after a 431 when the block was too large, or when the
// buffer had to grow while the request budget was spent).
std::optional<std::span<char>> readHeaderBlock(int fd, RequestInput& input,
                                               RequestHeadFramer& framer,
                                               const ConnectionLimits& limits, Exchange& exchange) {
    for (;;) {
        bool tooLarge = false;
        switch (framer.scan(input.pending())) {
            case RequestHeadFramer::Outcome::complete:
                return input.mutablePending().subspan(framer.blockStart(),
                                                      framer.blockEnd() - framer.blockStart());
            case RequestHeadFramer::Outcome::tooLarge:
                tooLarge = true;
                break;
            case RequestHeadFramer::Outcome::needMore:
                break;
        }
        // One byte over the limit is enough to know; the framer says so then.
        if (!tooLarge) {
            const RequestInput::ReadOutcome read = input.readMore(limits.headerBlockBytes + 1);
            if (read == RequestInput::ReadOutcome::read) continue;
            tooLarge = read == RequestInput::ReadOutcome::overBudget;
        }
        if (tooLarge) {
            exchange.answered = true;
            // Empty lines can fill the block before the method comes: a body would then be
            // wrong for a HEAD request, and a length without one wrong for any other.
            const HeadMethod method = methodOf(input.pending());
            replyAndEnd(fd, {11, method == HeadMethod::head, false},
                        beast::http::status::request_header_fields_too_large, limits,
                        method != HeadMethod::unknown);
        }
        return std::nullopt;
    }
}

// Reads and drops the rest of the request's body. True when it ended well and the
// connection may carry the next request.
bool discardBody(int fd, RequestInput& input, RequestParser& parser,
                 const ConnectionLimits& limits) {
    while (!parser.bodyDone()) {
        const RequestParser::BodyProgress progress = parser.bodyBytes(input.pending());
        input.consume(progress.consumed);
        if (progress.outcome == RequestParser::BodyOutcome::bad) {
            shutDownAndDrain(fd, true, limits);
            return false;
        }
        if (progress.outcome == RequestParser::BodyOutcome::done) break;
        switch (input.readMore(limits.chunkLineBytes)) {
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
    return true;
}

// A parsed request's target and what is made of it, held while the request is served, with
// the budget share for what that takes above a small request's size. Not movable: the path
// and query are views of the target where it is held.
struct HeldRequest {
    // Holds the request once while it is served, with the input buffer back to its small
    // size before the handler runs, what was sent behind the block kept. A target that fills
    // most of the grown buffer stays where it was read in `block`: the buffer is handed over
    // whole, as copying the target out of it would hold nearly twice the buffer for a moment.
    // Any other is copied (at most half the buffer) and the buffer shrinks. The target is
    // split only when `isParsed`, its path decoded where the target is held: the request
    // costs no copy of its path.
    HeldRequest(RequestInput& input, std::span<char> block, const RequestParser& parser,
                bool isParsed, SharedBudget* budget)
        : share(budget) {
        const std::string_view target = parser.target();
        std::span<char> held;
        if (!target.empty())
            held = block.subspan(static_cast<std::size_t>(target.data() - block.data()),
                                 target.size());
        if (target.size() > input.capacity() / 2) blockStorage = input.release();
        if (!blockStorage) {
            targetCopy = target;
            held = targetCopy;
            input.shrink();
        }
        if (isParsed) parts = http::parseRequestTargetInPlace(held);
        // A long target that could not stay in its buffer and long fields that the handler
        // reads come from the budget too.
        const std::size_t bytes = parser.heldBytes() + targetCopy.size();
        isWithinBudget =
            share.resize(bytes > http::kIdleCapacity ? bytes - http::kIdleCapacity : 0);
    }
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;

    std::optional<RequestInput::Storage> blockStorage;
    std::string targetCopy;
    std::optional<http::TargetView> parts;  // nothing for a target parseRequestTarget refuses
    BudgetShare share;
    bool isWithinBudget = false;
};

// Between requests: gives back what the last request touched and waits for the next one's
// first byte without a buffer, where the listener may ask the connection to close. True when
// a request begins.
bool waitForRequest(int fd, RequestInput& input, const ConnectionLimits& limits) {
    input.releaseIfEmpty();
    sys::OwnStackThreads::releaseUnusedStack();
    RequestInput::WaitOutcome outcome = RequestInput::WaitOutcome::failed;
    bool asked = false;
    {
        IdleConnections::Waiting waiting(limits.idle, fd);
        outcome = input.waitReadable();
        asked = waiting.asked();
    }
    // Its reading side was shut: end the sending side too, so the client sees the close.
    if (asked && outcome != RequestInput::WaitOutcome::ready) ::shutdown(fd, SHUT_WR);
    return outcome == RequestInput::WaitOutcome::ready;
}

// Serves one request from `input`. True when the connection may carry the next one.
bool serveOneRequest(int fd, RequestInput& input, const http::Handler& handler,
                     const ConnectionLimits& limits, Exchange& exchange) {
    if (input.pending().empty() && !waitForRequest(fd, input, limits)) return false;
    RequestHeadFramer framer(limits.headerBlockBytes);
    const std::optional<std::span<char>> block =
        readHeaderBlock(fd, input, framer, limits, exchange);
    if (!block) return false;

    RequestParser parser(handler.fieldsRead());
    const RequestParser::HeadOutcome outcome = parser.parseHead(*block);
    RequestPlace place;
    place.start = input.consumedTotal() + framer.blockStart();
    input.consume(framer.blockEnd());
    place.headEnd = input.consumedTotal();
    exchange.reply.version = parser.head().version();
    // Read from the block itself: a head refused before Beast parsed its request line
    // (another major version, a folded line) names its method there too.
    exchange.reply.isHead = methodOf({block->data(), block->size()}) == HeadMethod::head;
    // The server's own answer when no handler may see the request.
    const auto refuse = [&](beast::http::status status) {
        exchange.answered = true;
        replyAndEnd(fd, exchange.reply, status, limits);
        return false;
    };

    HeldRequest held(input, *block, parser, outcome == RequestParser::HeadOutcome::ok,
                     limits.budget);
    if (outcome == RequestParser::HeadOutcome::tooLarge || !held.isWithinBudget)
        return refuse(beast::http::status::request_header_fields_too_large);
    if (outcome == RequestParser::HeadOutcome::versionNotSupported) {
        exchange.reply.version = 11;
        return refuse(beast::http::status::http_version_not_supported);
    }
    if (!held.parts) return refuse(beast::http::status::bad_request);

    // Without "100 Continue" such a client may never send the body; waiting for it would
    // hang, reading the next request from it would misread the body.
    const bool bodyFollows = !parser.bodyDone();
    exchange.reply.keepsConnection =
        parser.keepsConnection() && !(bodyFollows && parser.expectsContinue());
    SocketResponseWriter response(fd, exchange.reply);
    response.drawFrom(limits.budget);
    const http::Request request{parser.head(), held.parts->path, held.parts->rawQuery};
    if (limits.places != nullptr) limits.places->push_back(place);
    bool keepsConnection = false;
    try {
        handler(response, request);
        keepsConnection = response.finish();
    } catch (...) {
        exchange.answered = response.headerSent();
        throw;
    }
    exchange.answered = true;
    if (!keepsConnection) {
        shutDownAndDrain(fd, bodyFollows, limits);
        return false;
    }
    if (!discardBody(fd, input, parser, limits)) return false;
    if (limits.places != nullptr) {
        limits.places->back().end = input.consumedTotal();
        limits.places->back().bodyRead = true;
    }
    input.shrink();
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
        RequestInput input(fd, limits.budget);
        for (;;) {
            exchange = Exchange{};
            if (!serveOneRequest(fd, input, handler, limits, exchange)) return;
        }
    } catch (const std::exception& e) {
        endAfterFailure(fd, exchange, peer, e.what(), limits);
    } catch (...) {
        endAfterFailure(fd, exchange, peer, "unknown exception", limits);
    }
}

}  // namespace qrlabel::server
