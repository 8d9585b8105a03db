#include "page/serve_print_page.hpp"

namespace qrlabel::page {

// Placeholder until the print page lands.
void servePrintPage(web::ResponseWriter& response, const web::Request&, const Settings&) {
    response.header().set(web::http::field::content_type, "text/plain; charset=utf-8");
    response.write("qrlabeld\n");
}

}  // namespace qrlabel::page
