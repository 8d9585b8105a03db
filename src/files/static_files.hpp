// Serves a directory's files and listings, as one handler.

#pragma once

#include <array>
#include <string>
#include <string_view>

#include "http/plain_text_reply.hpp"
#include "http/request.hpp"

namespace qrlabel::files {

// The request fields serveStaticFiles reads: its handler names them (http::Handler), so the
// server keeps them, each joined into one, and no others.
inline constexpr std::array kStaticFileFields = {
    beast::http::field::range,
    beast::http::field::if_match,
    beast::http::field::if_none_match,
    beast::http::field::if_modified_since,
    beast::http::field::if_unmodified_since,
    beast::http::field::if_range,
};

// Serves what the request path names below `root`, after removing `prefix` from the path
// (the path is already clean; the router redirects every other form). Every method alike.
// - A path ending in "/index.html": 301 to "./". A directory named without a trailing
//   slash: 301 to "NAME/"; a file named with one: 301 to "../NAME". Locations are relative
//   to the requested path, percent-encoded, and keep the query; such a 301 has no body and
//   no content type (http::redirect; past kMaxLocationBytes, 414).
// - A directory: its "index.html" when it has one, else a listing (see dir_listing.hpp).
// - A file: its bytes, with Content-Type (by extension, else sniffed), Content-Length,
//   Last-Modified (unless the time is 0), Accept-Ranges; conditional requests (304, 412) and
//   byte ranges (206, multipart/byteranges, 416) as HTTP/1.1 defines them for a
//   representation without an entity tag.
// - A name that cannot be opened: statusForOpenError's status in a plain-text reply (see
//   http::writeErrorReply): "404 page not found", "403 Forbidden" or "500 Internal Server
//   Error". A name holding a NUL byte or a ".." segment names nothing: 404. A name whose file
//   path would take PATH_MAX bytes or more gets the 500 that the system's ENAMETOOLONG would
//   give, without the file path being made. Replies never repeat the request's text.
void serveStaticFiles(http::ResponseWriter& response, const http::Request& request,
                      const std::string& root, std::string_view prefix);

// The status for a failure to open or examine a name: 404 for ENOENT and ENOTDIR (nothing
// there), 403 for EACCES and EPERM, 500 for every other errno value.
http::ReplyStatus statusForOpenError(int errnum);

}  // namespace qrlabel::files
