#pragma once

#include <boost/beast/http/message.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "web/response_writer.hpp"

namespace qrlabel::web {

// One parsed request as handlers see it. The body is not offered: handlers here never read
// it, and the connection discards what is left of it before the next request.
struct Request {
    // Method, target, version, and the header fields that the service reads, each name's
    // lines joined into one (see RequestParser for which; the others stay with the reader).
    const http::request_header<>& head;
    std::string path;                    // the target's path, percent-decoded
    // The text after '?', as sent (a view of head's target, which a long query makes the
    // largest thing a request holds); empty when none.
    std::string_view rawQuery;
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

}  // namespace qrlabel::web
