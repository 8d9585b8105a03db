#pragma once

#include <source_location>
#include <string_view>

#include "http/response_writer.hpp"

namespace qrlabel::page {

// Answers with status 500: "Content-Type: text/plain; charset=utf-8" and
// "X-Content-Type-Options: nosniff", each replacing any earlier value, and the body
// `message` followed by one line feed. No other header is touched. When body bytes were
// already sent, the status and headers can no longer change (the writer reports the late
// status with `where`) and the message is appended to what was sent.
void writeErrorReply(http::ResponseWriter& response, std::string_view message,
                     std::source_location where = std::source_location::current());

}  // namespace qrlabel::page
