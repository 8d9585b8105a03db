#include "server/request_parser.hpp"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <limits>

#include "http/field_values.hpp"
#include "server/host_syntax.hpp"
#include "server/request_syntax_rules.hpp"

namespace qrlabel::server {
RequestParser::RequestParser(std::span<const beast::http::field> fieldsKept)
    : fieldsKept_(fieldsKept), joined_(fieldsKept.size()) {
    // The block was framed and bounded before it got here; Beast's own count would apply to
    // the request line and the fields each on their own anyway.
    header_limit(std::numeric_limits<std::uint32_t>::max());
    // No body limit. Boost 1.74 misreads boost::none here as a limit below every length,
    // so the largest value stands for "none".
    body_limit(std::numeric_limits<std::uint64_t>::max());
    eager(true);
}

RequestParser::HeadOutcome RequestParser::parseHead(std::span<char> bytes, bool hasFoldedLine) {
    const std::string_view block(bytes.data(), bytes.size());
    const RequestLineVersion version = readRequestLineVersion(block);
    if (version.support == VersionSupport::notSupported) return HeadOutcome::versionNotSupported;
    // Beast would join the lines; a proxy might not. Refused before Beast sees the block, so a
    // long folded value is a bad request too, not one too large.
    if (hasFoldedLine) return HeadOutcome::badRequest;
    // Beast knows HTTP/1.0 and 1.1 only.
    if (version.support == VersionSupport::servedAsHttp11) bytes[version.minorAt] = '1';
    error_code ec;
    const std::size_t used = put(boost::asio::const_buffer(block.data(), block.size()), ec);
    if (fieldTooLarge_ || ec == beast::http::error::header_limit) return HeadOutcome::tooLarge;
    // need_more here means a line the framer took for the block's end is not one to Beast.
    if (ec || !headDone_ || used != block.size()) return HeadOutcome::badRequest;
    // RFC 9112, section 3.2: HTTP/1.1 needs exactly one Host; none may have two or a bad one.
    if (hostLines_ > 1 || !hostValid_ || (head_.version() >= 11 && hostLines_ == 0))
        return HeadOutcome::badRequest;
    // A transfer coding that does not end in chunked leaves the body's length unknown: the
    // parser would take the body for no body and its bytes for the next request.
    // Beast's own reading of the codings is laxer (see TransferCodings): both must say chunked.
    if (hasTransferEncoding_ && (!chunked() || !transferCodings_.endInChunkedOnce()))
        return HeadOutcome::badRequest;
    return HeadOutcome::ok;
}

std::size_t RequestParser::heldBytes() const {
    std::size_t bytes = head_.method_string().size();
    for (const auto& field : head_) bytes += field.name_string().size() + field.value().size();
    return bytes;
}

bool RequestParser::keepsConnection() const {
    return head_.method() != beast::http::verb::connect &&
           server::keepsConnection(head_.version(), connection_, hasTransferEncoding_);
}

RequestParser::BodyProgress RequestParser::bodyBytes(std::string_view bytes) {
    std::size_t consumed = 0;
    while (!is_done() && consumed < bytes.size()) {
        error_code ec;
        const std::size_t used =
            put(boost::asio::const_buffer(bytes.data() + consumed, bytes.size() - consumed), ec);
        consumed += used;
        if (ec == beast::http::error::need_more) return {consumed, BodyOutcome::needMore};
        if (ec) return {consumed, BodyOutcome::bad};
        if (used == 0) break;
    }
    return {consumed, is_done() ? BodyOutcome::done : BodyOutcome::needMore};
}

void RequestParser::on_request_impl(beast::http::verb method, std::string_view methodText,
                                    std::string_view target, int version, error_code& ec) {
    ec = {};
    if (method == beast::http::verb::unknown) {
        head_.method_string(methodText);
    } else {
        head_.method(method);
    }
    target_ = target;
    head_.version(static_cast<unsigned>(version));
}

void RequestParser::on_response_impl(int, std::string_view, int, error_code& ec) {
    ec = beast::http::error::bad_method;  // never called for a request parser
}

void RequestParser::on_field_impl(beast::http::field name, std::string_view, std::string_view value,
                                  error_code& ec) {
    ec = {};
    if (headDone_) return;  // trailer fields are dropped
    // What frames the message and decides the connection, read whether a handler reads it
    // too or not.
    switch (name) {
        case beast::http::field::host:
            ++hostLines_;
            if (!isValidHost(value)) hostValid_ = false;
            break;
        case beast::http::field::connection:
            addConnectionTokens(connection_, value);
            break;
        case beast::http::field::transfer_encoding:
            hasTransferEncoding_ = true;
            transferCodings_.add(value);
            break;
        case beast::http::field::expect:
            // RFC 9110, section 10.1.1: an HTTP/1.0 client sends its body without waiting, so
            // its 100-continue is ignored.
            if (head_.version() >= 11 &&
                beast::iequals(http::trimOptionalWhitespace(value), "100-continue"))
                expectsContinue_ = true;
            break;
        default:
            break;
    }
    const auto kept = std::find(fieldsKept_.begin(), fieldsKept_.end(), name);
    if (kept != fieldsKept_.end() &&
        !joinLine(joined_[static_cast<std::size_t>(kept - fieldsKept_.begin())], value)) {
        fieldTooLarge_ = true;
        ec = beast::http::error::header_limit;
    }
}

bool RequestParser::joinLine(JoinedField& field, std::string_view value) {
    if (!field.isPresent) {
        if (value.size() > http::kMaxJoinedFieldBytes) return false;
        field.isPresent = true;
        field.value.assign(value);
        return true;
    }
    if (field.value.size() + 2 + value.size() > http::kMaxJoinedFieldBytes) return false;
    if (!field.value.empty()) field.value.append(", ");
    field.value.append(value);
    return true;
}

void RequestParser::on_header_impl(error_code& ec) {
    ec = {};
    headDone_ = true;
    // Each kept field goes into the head once, whole: a field of many lines costs one copy.
    for (std::size_t i = 0; i < joined_.size(); ++i) {
        if (!joined_[i].isPresent) continue;
        head_.insert(fieldsKept_[i], joined_[i].value);
        joined_[i] = {};
    }
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>&, error_code& ec) {
    ec = {};
}

std::size_t RequestParser::on_body_impl(std::string_view body, error_code& ec) {
    ec = {};
    return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, std::string_view extension,
                                         error_code& ec) {
    // Beast takes any byte inside a quoted extension value, a bare LF included.
    ec = isSafeChunkExtension(extension) ? error_code{} : beast::http::error::bad_chunk_extension;
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, std::string_view body,
                                              error_code& ec) {
    ec = {};
    return body.size();
}

void RequestParser::on_finish_impl(error_code& ec) { ec = {}; }

}  // namespace qrlabel::server
