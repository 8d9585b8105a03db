#include "http/redirect.hpp"

#include "text/html_escape.hpp"

namespace qrlabel::http {
namespace {

// Pieces of a location escaped for HTML one after another, so the body of a long redirect
// takes little memory at a time whatever its escapes add.
constexpr std::size_t kBodyPiece = 4096;

}  // namespace

void redirect(ResponseWriter& response, const Request& request, std::string_view location,
              beast::http::status status) {
    beast::http::fields& header = response.header();
    const bool hadContentType = header.find(beast::http::field::content_type) != header.end();
    const beast::http::verb method = request.head.method();
    const bool isGetOrHead = method == beast::http::verb::get || method == beast::http::verb::head;
    response.setLocation(location);
    if (!hadContentType && isGetOrHead)
        header.set(beast::http::field::content_type, "text/html; charset=utf-8");
    response.writeHeader(status);
    if (!hadContentType && method == beast::http::verb::get) {
        response.write("<a href=\"");
        for (std::size_t at = 0; at < location.size(); at += kBodyPiece)
            response.write(text::escapeHtml(location.substr(at, kBodyPiece)));
        std::string end = "\">";
        end.append(beast::http::obsolete_reason(status));
        end.append("</a>.\n\n");
        response.write(end);
    }
}

}  // namespace qrlabel::http
