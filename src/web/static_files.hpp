#pragma once

#include <string>
#include <string_view>

#include "web/request.hpp"

namespace qrlabel::web {

// Serves what the request path names below `root`, after removing `prefix` from the path
// (the path is already clean; the router redirects every other form). Files, directory
// listings, index.html, relative redirects, conditional and range requests; every method
// alike. 404, 403 and 500 replies as plain text.
void serveStaticFiles(ResponseWriter& response, const Request& request, const std::string& root,
                      std::string_view prefix);

}  // namespace qrlabel::web
