#include "page/error_reply.hpp"

#include <string>

namespace qrlabel::page {

void writeErrorReply(web::ResponseWriter& response, std::string_view message,
                     std::source_location where) {
    response.header().set(web::http::field::content_type, "text/plain; charset=utf-8");
    response.header().set("X-Content-Type-Options", "nosniff");
    response.writeHeader(web::http::status::internal_server_error, where);
    std::string body;
    body.reserve(message.size() + 1);
    body.append(message);
    body += '\n';
    response.write(body);
}

}  // namespace qrlabel::page
