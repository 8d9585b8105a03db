// One request's head parsed by Beast into what the service reads, and its body dropped.

#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/limits.hpp"
#include "http/request.hpp"
#include "server/keep_alive_rules.hpp"
#include "server/request_syntax_rules.hpp"

namespace qrlabel::server {

// Beast's parser for one request whose header block the caller has already framed (see
// RequestHeadFramer), with storage of our own: Beast checks the syntax and the message
// length, we keep what the service acts on. Any field up to the block's size passes; the
// block itself stays in the caller's buffer, so nothing here grows with the number or the
// size of the fields.
//
// What handlers see (head()): the method and version, and of the fields only those that the
// handler names (http::Handler::fieldsRead), each name's lines joined by ", " into one field
// (RFC 9110, section 5.3), as sent. A kept field whose joined lines pass kMaxJoinedFieldBytes
// makes the block too large; every other field may be as large as the block. Of the rest the
// parser itself reads only what frames the message and whether the connection stays: Host,
// Content-Length and Transfer-Encoding, Connection and Expect.
//
// The body is counted and dropped: bodyBytes() takes bytes after the block.
class RequestParser final : private beast::http::basic_parser<true> {
    using error_code = boost::beast::error_code;

public:
    // Beast keeps a field value in at most this many bytes (http/limits.hpp).
    static constexpr std::size_t kMaxJoinedFieldBytes = http::kMaxJoinedFieldBytes;

    enum class HeadOutcome {
        ok,
        badRequest,           // 400: malformed, or against RFC 9112's rules for Host or framing
        tooLarge,             // 431: a field the service reads is too large to keep
        versionNotSupported,  // 505: an HTTP major version other than 1
    };

    // Keeps the fields `fieldsKept` (a list that must outlive the parser) for the handler.
    explicit RequestParser(std::span<const beast::http::field> fieldsKept = {});

    // Parses `block`, a whole header block from its request line to its final empty line, as
    // RequestHeadFramer found it (`hasFoldedLine`: its hasFoldedLine()). A later HTTP/1.x
    // version is rewritten to "HTTP/1.1" in place, as it is served; the block is not changed
    // otherwise. Obsolete line folding is a bad request: Beast would join the lines.
    HeadOutcome parseHead(std::span<char> block, bool hasFoldedLine);

    const beast::http::request_header<>& head() const { return head_; }
    // The request target as sent: a view of the block given to parseHead, not a copy (a
    // target may be nearly as long as the block), valid while the block's bytes are.
    std::string_view target() const { return target_; }
    // About how many bytes head() holds: its method and field texts (not the target).
    std::size_t heldBytes() const;
    // Whether the connection may stay open after the response (see keepsConnection). Never
    // after CONNECT: a proxy in front takes what follows its head for the tunnel's bytes
    // (RFC 9110, section 9.3.6), not for a body or the next request, and we do not tunnel.
    bool keepsConnection() const;
    // The client waits for "100 Continue" before it sends the body: an HTTP/1.1 request whose
    // Expect is 100-continue (an HTTP/1.0 one's is ignored).
    bool expectsContinue() const { return expectsContinue_; }

    enum class BodyOutcome {
        needMore,  // every byte given was taken; the body goes on
        done,      // the body has ended; bytes after it belong to the next request
        bad,       // malformed (a bad chunk, chunk extension or trailer)
    };
    struct BodyProgress {
        std::size_t consumed;
        BodyOutcome outcome;
    };
    // Takes body bytes (chunk lines, extensions and trailers included). A chunk extension
    // with a control byte (see isSafeChunkExtension) makes the body bad. A chunk line or the
    // trailer section is taken whole only: while it is incomplete, `consumed` stops before
    // it and the caller must give it again with more bytes after it.
    BodyProgress bodyBytes(std::string_view bytes);
    bool bodyDone() const { return is_done(); }

private:
    void on_request_impl(beast::http::verb method, std::string_view methodText,
                         std::string_view target, int version, error_code& ec) override;
    void on_response_impl(int, std::string_view, int, error_code& ec) override;
    void on_field_impl(beast::http::field name, std::string_view nameText, std::string_view value,
                       error_code& ec) override;
    void on_header_impl(error_code& ec) override;
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code& ec) override;
    std::size_t on_body_impl(std::string_view body, error_code& ec) override;
    void on_chunk_header_impl(std::uint64_t, std::string_view, error_code& ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t, std::string_view body, error_code& ec) override;
    void on_finish_impl(error_code& ec) override;

    // One kept field's lines, joined as they come; into head_ when the head ends.
    struct JoinedField {
        bool isPresent = false;
        std::string value;
    };
    // Appends `value` to `field`'s lines; false when the joined value would not fit.
    static bool joinLine(JoinedField& field, std::string_view value);

    std::span<const beast::http::field> fieldsKept_;
    std::vector<JoinedField> joined_;  // one for each of fieldsKept_
    beast::http::request_header<> head_;
    std::string_view target_;
    bool headDone_ = false;
    unsigned hostLines_ = 0;
    bool hostValid_ = true;
    bool hasTransferEncoding_ = false;
    TransferCodings transferCodings_;
    bool expectsContinue_ = false;
    bool fieldTooLarge_ = false;
    ConnectionOptions connection_;
};

}  // namespace qrlabel::server
