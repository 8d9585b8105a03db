#include "http/redirect.hpp"

#include <string>

#include "http/plain_text_reply.hpp"
#include "http/request_target.hpp"
#include "text/html_escape.hpp"

namespace qrlabel::http {
namespace {

void writeLinkBody(ResponseWriter& response, const LocationParts& location,
                   beast::http::status status) {
    response.write("<a href=\"");
    forEachLocationPiece(location, [&](std::string_view piece) {
        // A piece at a time, so the body of a long redirect takes little memory whatever
        // the HTML escapes add.
        for (std::size_t at = 0; at < piece.size(); at += kLocationPieceBytes)
            response.write(text::escapeHtml(piece.substr(at, kLocationPieceBytes)));
        return true;
    });
    std::string end = "\">";
    end.append(beast::http::obsolete_reason(status));
    end.append("</a>.\n\n");
    response.write(end);
}

}  // namespace

void redirect(ResponseWriter& response, const Request& request, Location location,
              beast::http::status status, RedirectBody body) {
    const LocationParts target{.lead = std::string(location.lead),
                               .path = location.path,
                               .cleansPath = location.cleansPath,
                               .query = request.rawQuery};
    if (locationSize(target) > kMaxLocationBytes) {
        writeErrorReply(response, {.status = beast::http::status::uri_too_long});
        return;
    }

    beast::http::fields& header = response.header();
    const bool hadContentType = header.find(beast::http::field::content_type) != header.end();
    const beast::http::verb method = request.method();
    const bool withLink = body == RedirectBody::link && !hadContentType;
    response.setLocation(target);
    if (withLink && (method == beast::http::verb::get || method == beast::http::verb::head))
        header.set(beast::http::field::content_type, "text/html; charset=utf-8");
    response.writeHeader(status);
    if (withLink && method == beast::http::verb::get) writeLinkBody(response, target, status);
}

}  // namespace qrlabel::http
