#pragma once

#include "settings.hpp"
#include "web/request.hpp"

namespace qrlabel::page {

// Answers any request with the device's QR-code print page, or with a plain-text status 500
// reply naming the step that failed. The request is not looked at.
void servePrintPage(web::ResponseWriter& response, const web::Request& request,
                    const Settings& settings);

}  // namespace qrlabel::page
