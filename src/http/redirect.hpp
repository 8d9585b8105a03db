// Sends redirects, and bounds how long their location may grow.

#pragma once

#include <string_view>

#include "http/limits.hpp"
#include "http/plain_text_reply.hpp"
#include "http/request.hpp"

namespace qrlabel::http {

// Where a redirect sends the client: `lead`, already in the form a Location takes (a relative
// reference such as "./" or "../a%20b"), followed by the decoded path `path` escaped with
// escapePath (request_target.hpp), cleaned first (forEachCleanPathPiece) when `cleansPath`. Either
// may be empty. `path` must stay valid until the response is finished (a view of the request).
struct Location {
    std::string_view lead;
    std::string_view path = {};
    bool cleansPath = false;
};

// What follows a redirect's headers.
enum class RedirectBody {
    // A GET or HEAD without a content type of the handler's choosing gets "text/html;
    // charset=utf-8", and a GET the small body "<a href=\"LOCATION\">Moved Permanently</a>.\n\n"
    // (the reason phrase of the status, the location escaped for HTML).
    link,
    none,  // headers alone: no body and no content type
};

// Every redirect leaves here: `status` with the Location `location`, followed by '?' and the
// request's query when it has one (passed on as sent: the parser lets no control byte or space
// into a target). A Location that would be longer than kMaxLocationBytes, the query counted,
// gets 414 and kUriTooLongText instead (writeErrorReply). Neither its length nor the location
// is ever made whole: its pieces go out as they are made (ResponseWriter::setLocation), so a
// long path costs no copy of it.
void redirect(ResponseWriter& response, const Request& request, Location location,
              beast::http::status status, RedirectBody body = RedirectBody::link);

}  // namespace qrlabel::http
