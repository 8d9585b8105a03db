// Tells a client of a failure in a short plain-text reply.

#pragma once

#include <boost/beast/http/field.hpp>
#include <optional>
#include <source_location>
#include <string_view>

#include "http/response_writer.hpp"

namespace qrlabel::http {

// The body text of a 404 that names nothing the server has.
inline constexpr std::string_view kNotFoundText = "404 page not found";

// The body text of a 414.
inline constexpr std::string_view kUriTooLongText = "414 URI Too Long";

namespace detail {

struct StatusText {
    beast::http::status status;
    std::string_view text;
};

// Every status the service answers with a reply of its own making, and its text: the code and
// standard reason phrase, but "404 page not found" for 404.
inline constexpr StatusText kStatusTexts[] = {
    {beast::http::status::bad_request, "400 Bad Request"},
    {beast::http::status::forbidden, "403 Forbidden"},
    {beast::http::status::not_found, kNotFoundText},
    {beast::http::status::precondition_failed, "412 Precondition Failed"},
    {beast::http::status::uri_too_long, kUriTooLongText},
    {beast::http::status::range_not_satisfiable, "416 Range Not Satisfiable"},
    {beast::http::status::request_header_fields_too_large, "431 Request Header Fields Too Large"},
    {beast::http::status::internal_server_error, "500 Internal Server Error"},
    {beast::http::status::http_version_not_supported, "505 HTTP Version Not Supported"},
};

constexpr std::string_view findStatusText(beast::http::status status) {
    for (const StatusText& entry : kStatusTexts)
        if (entry.status == status) return entry.text;
    return {};
}

// Not constexpr: reaching it while a ReplyStatus is made stops the compilation there.
void statusHasNoText();

}  // namespace detail

// A status that the error reply may send: one of detail::kStatusTexts. It is made from a
// constant as the program compiles, so a status without its text does not build.
class ReplyStatus {
public:
    consteval ReplyStatus(beast::http::status status) : status_(status) {
        if (detail::findStatusText(status).empty()) detail::statusHasNoText();
    }
    beast::http::status status() const { return status_; }
    // Its text, such as "403 Forbidden".
    std::string_view text() const { return detail::findStatusText(status_); }
    bool operator==(const ReplyStatus&) const = default;

private:
    beast::http::status status_;
};

// The one header beyond the plain text's that a status needs (a 416's Content-Range).
struct ExtraHeader {
    beast::http::field name;
    std::string_view value;
};

struct ErrorReply {
    ReplyStatus status;
    // The body's text; the status's own (ReplyStatus::text) when none. It is a fixed text or
    // the handler's own message: a reply that echoed the request could carry injected markup
    // to a browser that ignores the content type.
    std::optional<std::string_view> text = std::nullopt;
    // The headers alone, with an empty body, for a reply that must frame alike whether its
    // request was HEAD or not (a request cut off before its method was read: a HEAD response
    // would carry the text's length and no text, any other the text), and for a status that
    // says it all without one (412).
    bool headersOnly = false;
    std::optional<ExtraHeader> extra = std::nullopt;
};

// Every error reply leaves here, the handlers' and the server's own: the status, with
// "Content-Type: text/plain; charset=utf-8" and "X-Content-Type-Options: nosniff", each
// replacing any earlier value, the extra header if any, and the body (the text followed by one
// line feed) written at once (the writer sends no body to HEAD). What a representation set
// before the failure (Last-Modified, Accept-Ranges, Content-Length, Content-Range, ETag, the
// content's coding, language, location and disposition) is removed, as it does not describe
// this text; every other header is kept. When body bytes were already sent, the status and
// headers can no longer change (the writer reports the late status with `where`) and the
// text is appended to what was sent.
void writeErrorReply(ResponseWriter& response, const ErrorReply& reply,
                     std::source_location where = std::source_location::current());

}  // namespace qrlabel::http
