#include "http/plain_text_reply.hpp"

#include <string>

namespace qrlabel::http {
namespace {

struct StatusText {
    beast::http::status status;
    std::string_view text;
};

// Every status the service answers with a text of its own.
constexpr StatusText kStatusTexts[] = {
    {beast::http::status::bad_request, "400 Bad Request"},
    {beast::http::status::forbidden, "403 Forbidden"},
    {beast::http::status::not_found, kNotFoundText},
    {beast::http::status::uri_too_long, kUriTooLongText},
    {beast::http::status::range_not_satisfiable, "416 Range Not Satisfiable"},
    {beast::http::status::request_header_fields_too_large, "431 Request Header Fields Too Large"},
    {beast::http::status::internal_server_error, "500 Internal Server Error"},
    {beast::http::status::http_version_not_supported, "505 HTTP Version Not Supported"},
};

// The headers every plain-text reply carries, each replacing an earlier value.
void setPlainTextHeaders(ResponseWriter& response) {
    response.header().set(beast::http::field::content_type, "text/plain; charset=utf-8");
    // A browser that sniffs must not take the text for markup.
    response.header().set("X-Content-Type-Options", "nosniff");
}

}  // namespace

std::string_view statusText(beast::http::status status) {
    for (const StatusText& entry : kStatusTexts)
        if (entry.status == status) return entry.text;
    return "500 Internal Server Error";
}

void writePlainTextReply(ResponseWriter& response, beast::http::status status,
                         std::string_view text, std::source_location where) {
    setPlainTextHeaders(response);
    response.writeHeader(status, where);
    std::string body;
    body.reserve(text.size() + 1);
    body.append(text);
    body.push_back('\n');
    response.write(body);
}

void writeStatusReply(ResponseWriter& response, beast::http::status status,
                      std::source_location where) {
    writePlainTextReply(response, status, statusText(status), where);
}

void writeEmptyStatusReply(ResponseWriter& response, beast::http::status status,
                           std::source_location where) {
    setPlainTextHeaders(response);
    response.writeHeader(status, where);
}

}  // namespace qrlabel::http
