#include "page/error_reply.hpp"

#include "web/plain_text_reply.hpp"

namespace qrlabel::page {

void writeErrorReply(web::ResponseWriter& response, std::string_view message,
                     std::source_location where) {
    web::writePlainTextReply(response, web::http::status::internal_server_error, message, where);
}

}  // namespace qrlabel::page
