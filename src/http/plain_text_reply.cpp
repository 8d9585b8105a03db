#include "http/plain_text_reply.hpp"

#include <string>

namespace qrlabel::http {

void writePlainTextReply(ResponseWriter& response, beast::http::status status,
                         std::string_view text, std::source_location where) {
    response.header().set(beast::http::field::content_type, "text/plain; charset=utf-8");
    // A browser that sniffs must not take the text for markup.
    response.header().set("X-Content-Type-Options", "nosniff");
    response.writeHeader(status, where);
    std::string body;
    body.reserve(text.size() + 1);
    body.append(text);
    body.push_back('\n');
    response.write(body);
}

}  // namespace qrlabel::http
