#pragma once

#include "settings.hpp"
#include "http/request.hpp"

namespace qrlabel::page {

// Answers any request with the device's QR-code print page, or with a plain-text status 500
// reply naming the step that failed. The request is not looked at.
void servePrintPage(http::ResponseWriter& response, const http::Request& request,
                    const Settings& settings);

}  // namespace qrlabel::page
