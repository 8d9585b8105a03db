// Sends redirects, and bounds how long their location may grow.

#pragma once

#include <cstddef>
#include <string_view>

#include "http/request.hpp"

namespace qrlabel::http {

// The longest Location a redirect sends: as long as a request's header block may be
// (kMaxHeaderBytes and kHeaderSlack), so a redirect that only adds to the path or keeps the
// query is answered whatever the target's length. Only escaping makes a location longer than
// its target (a byte becomes "%XX"), up to three times: such a target gets 414 instead, so a
// connection never holds a location of several mebibytes. Browsers escape such bytes
// themselves, so what they send never grows.
inline constexpr std::size_t kMaxLocationBytes = 1024 * 1024 + 4096;

// The body text of a 414.
inline constexpr std::string_view kUriTooLongText = "414 URI Too Long";

// Sends a redirect to `location` (already escaped for a header) with `status`. A GET or
// HEAD without a content type of the handler's choosing gets "text/html; charset=utf-8",
// and a GET the small body "<a href=\"LOCATION\">Moved Permanently</a>.\n\n" (the reason
// phrase of `status`, the location escaped for HTML).
void redirect(ResponseWriter& response, const Request& request, std::string_view location,
              beast::http::status status);

}  // namespace qrlabel::http
