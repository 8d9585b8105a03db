// The response to one request, framed onto the connection's socket.

#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include <boost/beast/http/message.hpp>

#include "http/limits.hpp"
#include "http/response_writer.hpp"
#include "server/body_framing.hpp"
#include "server/framing_choice.hpp"
#include "server/request_budget.hpp"

namespace qrlabel::server {

// What the writer needs of the request it answers, decided once when the request's head was
// read (or, for the server's own replies, from what could be read of it).
struct ReplyContext {
    unsigned version = 11;   // 10 for HTTP/1.0; anything else is answered as HTTP/1.1
    bool isHead = false;     // a HEAD request: headers only
    // The server's decision, from what the client asked (keepsConnection): the connection
    // may carry another request after this one.
    bool keepsConnection = false;
};

// The response to one request, framed onto a connected stream socket (TCP, or any stream
// socket in tests). The socket stays owned by the caller.
//
// Framing:
// - status line with the request's version ("HTTP/1.0" for 1.0, else "HTTP/1.1"), the
//   status and its standard reason phrase; "Date" (IMF-fixdate, GMT) unless the handler set
//   one; the location set with setLocation() last; CR and LF inside header values become
//   spaces;
// - body bytes gather in a buffer of kBodyBufferSize bytes. When the handler ends before
//   they would overflow it, headers and body leave in one send, the body whole; otherwise
//   the headers go out at the first overflow (for a file, at once when the handler set a
//   length) and the body follows. chooseFraming (framing_choice.hpp) decides how the body
//   is framed and what that changes in the header block and in keep-alive;
// - bytes beyond the length that frames the body are dropped (write() returns false); a
//   body that ends short of it, or a failed send, closes the connection: the writer only
//   ever narrows the caller's decision (ReplyContext::keepsConnection).
class SocketResponseWriter final : public http::ResponseWriter {
public:
    static constexpr std::size_t kBodyBufferSize = http::kBodyBufferBytes;

    SocketResponseWriter(int socket, ReplyContext reply);

    beast::http::fields& header() override { return fields_; }
    void setLocation(std::string_view location) override;
    // Keeps the parts, not the location: it is made a piece at a time as it is sent.
    void setLocation(const http::LocationParts& location) override;
    bool write(std::string_view bytes) override;
    bool writeFile(int fd, std::uint64_t offset, std::uint64_t count) override;
    void holdMemory(std::size_t bytes) override { workShare_.resizeWaiting(bytes); }
    // The budget that holdMemory draws on; none (the default): every size is granted.
    void drawFrom(SharedBudget* budget) { workShare_ = BudgetShare(budget); }

    // Completes the response once the handler has returned (status 200 and an empty body
    // when it wrote nothing). True when the connection may carry another request.
    bool finish();

    // Whether the status line has gone out (or sending failed): from then on, nothing but
    // the end of the connection can tell the client that something went wrong.
    bool headerSent() const { return framing_.has_value() || failed_; }

protected:
    void doWriteHeader(beast::http::status status, std::source_location where) override;

private:
    BudgetShare workShare_{nullptr};  // what the handler holds for its work (holdMemory)

    void setDefaultStatus();
    bool isBodyAllowed() const;
    // Makes the header edits chooseFraming asks for, then sends the header block followed by
    // `buffer_` and `more` as body bytes. `handlerDone`: `buffer_` and `more` are the whole
    // body, so a Content-Length of our own may give their count.
    bool sendHeader(bool handlerDone, std::string_view more, int flags = 0);
    // What chooseFraming needs, as the response stands with `bodySize` body bytes in hand.
    FramingInput framingInput(bool handlerDone, std::uint64_t bodySize) const;
    // The header edits of `choice`, a Date unless the handler set one, and the framing.
    void applyFraming(const FramingChoice& choice);
    // The status line and every field but the location, which follows it: the block ends
    // with "Location: " when there is one.
    std::string formatHeaderBlock();
    // Sends the pieces of `head` (none, or the header block in up to three pieces) and then
    // `first` and `second` as one piece of the body, framed as framing_ says; `last` ends the
    // body. False when sending failed or the piece ran past the declared length.
    bool sendPiece(std::initializer_list<std::string_view> head, std::string_view first,
                   std::string_view second, bool last, int flags = 0);
    bool sendFileBytes(int fd, std::uint64_t offset, std::uint64_t count);
    bool copyFileBytes(int fd, std::uint64_t offset, std::uint64_t count);
    bool sendAll(iovec* parts, std::size_t count, int flags);
    // Sends the location's pieces, CR and LF made spaces, each announcing more to come.
    bool sendLocation();

    int socket_;
    unsigned version_;
    bool isHead_;
    bool keepsConnection_;
    beast::http::fields fields_;
    // Set by setLocation(); sent from its parts, never made whole nor copied into the head.
    std::optional<http::LocationParts> location_;
    unsigned status_ = 0;
    bool failed_ = false;
    std::optional<BodyFraming> framing_;  // set when the header block goes out
    std::string buffer_;
};

}  // namespace qrlabel::server
