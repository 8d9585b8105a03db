#include "web/static_files.hpp"

namespace qrlabel::web {

// Placeholder until the file server lands: every name is missing.
void serveStaticFiles(ResponseWriter& response, const Request&, const std::string&,
                      std::string_view) {
    response.header().set(http::field::content_type, "text/plain; charset=utf-8");
    response.header().set("X-Content-Type-Options", "nosniff");
    response.writeHeader(http::status::not_found);
    response.write("404 page not found\n");
}

}  // namespace qrlabel::web
