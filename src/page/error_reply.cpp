/*
 * Fixes the status at 500 and leaves the rest to the shared plain-text reply.
 */
#include "page/error_reply.hpp"

#include "http/plain_text_reply.hpp"

namespace qrlabel::page {

void writeErrorReply(http::ResponseWriter& response, std::string_view message,
                     std::source_location where) {
    // `where` is passed on so that a late-status report names this function's caller, not this
    // line.
    http::writePlainTextReply(response, beast::http::status::internal_server_error, message, where);
}

}  // namespace qrlabel::page
