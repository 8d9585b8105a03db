// Tells a client of a failure in a short plain-text reply.

#pragma once

#include <source_location>
#include <string_view>

#include "http/response_writer.hpp"

namespace qrlabel::http {

// The body text of a 404 that names nothing the server has.
inline constexpr std::string_view kNotFoundText = "404 page not found";

// The body text of a 414.
inline constexpr std::string_view kUriTooLongText = "414 URI Too Long";

// The text of a reply that says no more than its status, from one table of the statuses the
// service answers so: its code and standard reason phrase ("400 Bad Request", "403
// Forbidden", "416 Range Not Satisfiable", "431 ...", "500 ...", "505 ..."), but "404 page not
// found" for 404. A status outside the table gets the 500's text.
std::string_view statusText(beast::http::status status);

// Every plain-text reply leaves here, the handlers' and the server's own: status `status`,
// "Content-Type: text/plain; charset=utf-8" and "X-Content-Type-Options: nosniff", each
// replacing any earlier value, and the body `text` followed by one line feed, written at once
// (the writer sends no body to HEAD). No other header is touched. When body bytes were
// already sent, the status and headers can no longer change (the writer reports the late
// status with `where`) and the text is appended to what was sent.
void writePlainTextReply(ResponseWriter& response, beast::http::status status,
                         std::string_view text,
                         std::source_location where = std::source_location::current());

// writePlainTextReply with the status's own text (statusText), for a failure whose status
// says it all. The text is fixed: a reply that echoed the request could carry injected markup
// to a browser that ignores the content type.
void writeStatusReply(ResponseWriter& response, beast::http::status status,
                      std::source_location where = std::source_location::current());

// The headers of writeStatusReply with an empty body, for a reply that must frame alike
// whether its request was HEAD or not (a request cut off before its method was read): a
// HEAD response would carry the text's length and no text, any other the text.
void writeEmptyStatusReply(ResponseWriter& response, beast::http::status status,
                           std::source_location where = std::source_location::current());

}  // namespace qrlabel::http
