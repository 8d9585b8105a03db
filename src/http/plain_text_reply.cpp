#include "http/plain_text_reply.hpp"

#include <string>

namespace qrlabel::http {
namespace {

// The headers that describe a representation, which an error's text is not.
constexpr beast::http::field kRepresentationFields[] = {
    beast::http::field::last_modified,       beast::http::field::etag,
    beast::http::field::accept_ranges,       beast::http::field::content_length,
    beast::http::field::content_range,       beast::http::field::content_encoding,
    beast::http::field::content_language,    beast::http::field::content_location,
    beast::http::field::content_disposition,
};

}  // namespace

void writeErrorReply(ResponseWriter& response, const ErrorReply& reply,
                     std::source_location where) {
    beast::http::fields& header = response.header();
    for (const beast::http::field name : kRepresentationFields) header.erase(name);
    header.set(beast::http::field::content_type, "text/plain; charset=utf-8");
    // A browser that sniffs must not take the text for markup.
    header.set("X-Content-Type-Options", "nosniff");
    if (reply.extra) header.set(reply.extra->name, reply.extra->value);
    response.writeHeader(reply.status.status(), where);
    if (reply.headersOnly) return;
    const std::string_view text = reply.text.value_or(reply.status.text());
    std::string body;
    body.reserve(text.size() + 1);
    body.append(text);
    body.push_back('\n');
    response.write(body);
}

}  // namespace qrlabel::http
