// A request as handlers see it, and what a handler is.

#pragma once

#include <boost/beast/http/message.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "http/response_writer.hpp"

namespace qrlabel::http {

// One parsed request as handlers see it. The body is not offered: handlers here never read
// it, and the connection discards what is left of it before the next request.
struct Request {
    // Method, version, and the header fields that the service reads, each name's lines
    // joined into one (see RequestParser for which; the others stay with the reader). The
    // target is not copied into it: path and rawQuery are what handlers use of it.
    const beast::http::request_header<>& head;
    std::string path;                    // the target's path, percent-decoded
    // The text after '?', as sent: a view of the target where the connection holds it (a long
    // query makes it the largest thing a request holds); empty when none.
    std::string_view rawQuery;
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

}  // namespace qrlabel::http
