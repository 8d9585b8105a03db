#include "page/serve_print_page.hpp"

#include "page/device_probes.hpp"
#include "page/print_page_handler.hpp"

namespace qrlabel::page {

void servePrintPage(http::ResponseWriter& response, const http::Request&, const Settings& settings) {
    // Built per request: four function objects, next to an ICMP exchange and a QR code.
    servePrintPageWith(response, settings, deviceProbes());
}

}  // namespace qrlabel::page
