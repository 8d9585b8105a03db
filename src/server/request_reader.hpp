// Reads a connection's requests: its input buffer, each head's framing and parsing, one call.

#pragma once

#include <boost/beast/http/field.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "http/plain_text_reply.hpp"
#include "http/request.hpp"
#include "http/request_target.hpp"
#include "server/connection_limits.hpp"
#include "server/request_head_framer.hpp"
#include "server/request_input.hpp"
#include "server/request_parser.hpp"
#include "server/socket_response_writer.hpp"

namespace qrlabel::server {

// One connection's requests, read one after another from its socket. The reader owns the
// input buffer (RequestInput), and for each request the framer that finds its header block
// (RequestHeadFramer, which bounds it to limits.headerBlockBytes and notes folded lines in
// the same pass) and the parser that reads the block once (RequestParser). It is where a
// request draws on limits.budget: the buffer above its idle size while the block comes, and
// then what the request holds while it is served (the fields its handler reads, a target
// copied out of a buffer that went back to its idle size).
//
// readHead() gives the request's answer context (version, whether it is HEAD, decided once
// from the block's first bytes, and whether the connection may stay) with either the request
// for the handler or the server's own refusal. The request's views stay valid until the next
// readHead() or finishRequest().
class RequestReader {
public:
    // `fieldsRead`: the fields the handler reads, kept for it (Handler::fieldsRead); it must
    // outlive the reader, as must `limits`.
    RequestReader(int socket, std::span<const beast::http::field> fieldsRead,
                  const ConnectionLimits& limits);
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // The connection ended (closed by the client, failed, or asked to close while it waited)
    // before a whole header block.
    struct Ended {};
    // The server's own answer: no handler may see the request; the connection ends after it.
    struct Refusal {
        http::ReplyStatus status;
        bool withText = true;  // false: headers alone, for a request whose method never came
    };
    struct Parsed {
        http::Request request;
        bool bodyFollows = false;  // the body is still to be read (bodyDone() is false)
    };
    struct Head {
        // As far as it is known; keepsConnection only for a Parsed head.
        ReplyContext reply;
        std::variant<Ended, Refusal, Parsed> outcome;
    };

    // Between requests (nothing pending): gives back the input buffer and the stack the last
    // request touched, and waits for the next request's first byte holding neither, in
    // limits.idle, where the listener may ask the connection to close (it ends then). Then
    // reads until the next request's header block is whole (or too large, or the connection
    // ends) and parses it:
    // - 431 with its text: a block over limits.headerBlockBytes whose method is known, or a
    //   head the budget cannot hold, or RequestParser's tooLarge; without a text when empty
    //   lines filled the block before a method came (a body would be wrong for HEAD, and a
    //   length without one wrong for any other);
    // - 505: RequestParser's versionNotSupported, answered as HTTP/1.1;
    // - 400: RequestParser's badRequest, or a target http::parseRequestTargetInPlace refuses;
    // - otherwise the request. The connection may stay when keepsConnection
    //   (keep_alive_rules.hpp) says so, unless the client waits for "100 Continue" before a
    //   body, which would never come.
    Head readHead();

    // What readHead() does first, for a caller that waits in a frame of its own before it
    // reads the head (serveConnection: so the wait keeps only the frames above it touched):
    // with nothing pending, gives back the input buffer and the stack the last request
    // touched and waits for the next request's first bytes. False when the connection ended
    // meanwhile (readHead() then gives Ended); true at once when bytes are pending.
    bool waitForRequest();

    // The body of the request last read, read and dropped: whether it is done, needs bytes
    // that readMoreBody() brings, or is malformed (a bad chunk, extension or trailer).
    RequestParser::BodyOutcome takeBody();
    // Waits for more of the body: at most limits.chunkLineBytes bytes are held for a chunk
    // line or the trailer section.
    RequestInput::ReadOutcome readMoreBody();

    // The request was served and its body read to its end: what it held is let go, and the
    // input buffer goes back to its idle size.
    void finishRequest();

private:
    // The request being served: the block's target where it was read, or a copy, and the
    // budget share for what the request holds above a small request's size.
    struct Held {
        explicit Held(SharedBudget* budget) : share(budget) {}
        std::optional<RequestInput::Storage> blockStorage;
        std::string targetCopy;
        std::optional<http::TargetView> parts;  // none for a target that is refused
        BudgetShare share;
    };

    // Holds the parsed request's target; false when the budget has no room for the request.
    bool hold(std::span<char> block, bool isParsed);

    int socket_;
    std::span<const beast::http::field> fieldsRead_;
    const ConnectionLimits& limits_;
    RequestInput input_;
    // On the heap, and only while a request is read and served: the reader lives in a frame
    // above the wait for the next request, and an idle connection keeps that frame's stack
    // page touched.
    std::unique_ptr<RequestParser> parser_;
    std::optional<Held> held_;
};

}  // namespace qrlabel::server
