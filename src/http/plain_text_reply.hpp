// Tells a client of a failure in a short plain-text reply.

#pragma once

#include <source_location>
#include <string_view>

#include "http/response_writer.hpp"

namespace qrlabel::http {

// The body text of a 404 that names nothing the server has.
inline constexpr std::string_view kNotFoundText = "404 page not found";

// The one way out for a failure told to the client as text: status `status`,
// "Content-Type: text/plain; charset=utf-8" and "X-Content-Type-Options: nosniff", each
// replacing any earlier value, and the body `text` followed by one line feed, written at once.
// No other header is touched. When body bytes were already sent, the status and headers can
// no longer change (the writer reports the late status with `where`) and the text is appended
// to what was sent.
void writePlainTextReply(ResponseWriter& response, beast::http::status status,
                         std::string_view text,
                         std::source_location where = std::source_location::current());

}  // namespace qrlabel::http
