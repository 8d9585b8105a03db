#include "web/connection.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <span>
#include <string_view>

#include "log/dated_log.hpp"
#include "web/clean_path.hpp"
#include "web/connection_writer.hpp"
#include "web/request_head_framer.hpp"
#include "web/request_input.hpp"
#include "web/request_parser.hpp"

namespace qrlabel::web {
namespace {

// A redirect answers any target whose location only adds to it (see router.hpp).
static_assert(kMaxLocationBytes == kMaxHeaderBytes + kHeaderSlack);

// Ends the connection's sending side. Closing a socket that still holds unread request
// bytes makes the kernel send a reset, which can destroy the reply before the client reads
// it; so when input may still come (`moreMayCome`) or some is waiting, what the client sends
// is read and dropped until it closes its side, for limits.linger and limits.lingerBytes at
// most. The caller closes the descriptor afterwards.
void endConnection(int fd, bool moreMayCome, const ConnectionLimits& limits) {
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

// The server's own reply to a request that no handler may see, framed like every other
// response; the connection ends after it. `version` is the request's when its request line
// was read, else 11.
void replyAndEnd(int fd, unsigned version, http::status status, const ConnectionLimits& limits) {
    http::request_header<> request;
    request.version(version == 10 ? 10 : 11);
    request.method(http::verb::get);
    ConnectionWriter response(fd, request, true);
    response.header().set(http::field::content_type, "text/plain; charset=utf-8");
    response.writeHeader(status);
    std::string text = std::to_string(static_cast<unsigned>(status));
    text.push_back(' ');
    text.append(http::obsolete_reason(status));
    response.write(text);
    response.finish();
    endConnection(fd, true, limits);
}

// Reads until `framer` finds one request's header block in `input`. The block, or nothing
// when the connection ended first (after a 431 when the block was too large).
std::optional<std::span<char>> readHeaderBlock(int fd, RequestInput& input,
                                               RequestHeadFramer& framer,
                                               const ConnectionLimits& limits) {
    for (;;) {
        switch (framer.scan(input.pending())) {
            case RequestHeadFramer::Outcome::complete:
                return input.mutablePending().subspan(framer.blockStart(),
                                                      framer.blockEnd() - framer.blockStart());
            case RequestHeadFramer::Outcome::tooLarge:
                replyAndEnd(fd, 11, http::status::request_header_fields_too_large, limits);
                return std::nullopt;
            case RequestHeadFramer::Outcome::needMore:
                break;
        }
        // One byte over the limit is enough to know; the framer says so then.
        if (input.readMore(limits.headerBlock + 1) != RequestInput::ReadOutcome::read)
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
            endConnection(fd, true, limits);
            return false;
        }
        if (progress.outcome == RequestParser::BodyOutcome::done) break;
        switch (input.readMore(limits.bodyLine)) {
            case RequestInput::ReadOutcome::read:
                break;
            case RequestInput::ReadOutcome::full:  // a chunk line or trailers past the bound
                endConnection(fd, true, limits);
                return false;
            case RequestInput::ReadOutcome::closed:
            case RequestInput::ReadOutcome::failed:
                return false;
        }
    }
    return true;
}

// Serves one request from `input`. True when the connection may carry the next one.
bool serveOneRequest(int fd, RequestInput& input, const Router& router,
                     const ConnectionLimits& limits) {
    RequestHeadFramer framer(limits.headerBlock);
    const std::optional<std::span<char>> block = readHeaderBlock(fd, input, framer, limits);
    if (!block) return false;

    RequestParser parser;
    const RequestParser::HeadOutcome outcome = parser.parseHead(*block);
    input.consume(framer.blockEnd());
    const unsigned version = parser.head().version();
    if (outcome == RequestParser::HeadOutcome::tooLarge) {
        replyAndEnd(fd, version, http::status::request_header_fields_too_large, limits);
        return false;
    }
    if (outcome == RequestParser::HeadOutcome::versionNotSupported) {
        replyAndEnd(fd, 11, http::status::http_version_not_supported, limits);
        return false;
    }
    std::optional<TargetParts> target;
    if (outcome == RequestParser::HeadOutcome::ok)
        target = parseRequestTarget(parser.head().target());
    if (!target) {
        replyAndEnd(fd, version, http::status::bad_request, limits);
        return false;
    }

    // Without "100 Continue" such a client may never send the body; waiting for it would
    // hang, reading the next request from it would misread the body.
    const bool bodyFollows = !parser.bodyDone();
    const bool mustClose = !parser.keepsConnection() || (bodyFollows && parser.expectsContinue());
    ConnectionWriter response(fd, parser.head(), mustClose);
    const Request request{parser.head(), std::move(target->path), std::move(target->rawQuery)};
    router.serve(response, request);
    if (!response.finish()) {
        endConnection(fd, bodyFollows, limits);
        return false;
    }
    if (!discardBody(fd, input, parser, limits)) return false;
    input.shrink();
    return true;
}

}  // namespace

void serveConnection(sys::UniqueFd socket, const std::string& peer, const Router& router,
                     const ConnectionLimits& limits) noexcept {
    try {
        RequestInput input(socket.get());
        while (serveOneRequest(socket.get(), input, router, limits)) {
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
