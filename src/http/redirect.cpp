#include "http/redirect.hpp"

#include <string>

#include "http/plain_text_reply.hpp"
#include "http/request_target.hpp"
#include "text/html_escape.hpp"

namespace qrlabel::http {
namespace {

// Pieces of a location escaped for HTML one after another, so the body of a long redirect
// takes little memory at a time whatever its escapes add.
constexpr std::size_t kBodyPiece = 4096;

void writeLinkBody(ResponseWriter& response, std::string_view location,
                   beast::http::status status) {
    response.write("<a href=\"");
    for (std::size_t at = 0; at < location.size(); at += kBodyPiece)
        response.write(text::escapeHtml(location.substr(at, kBodyPiece)));
    std::string end = "\">";
    end.append(beast::http::obsolete_reason(status));
    end.append("</a>.\n\n");
    response.write(end);
}

}  // namespace

void redirect(ResponseWriter& response, const Request& request, Location location,
              beast::http::status status, RedirectBody body) {
    const std::string_view query = request.rawQuery;
    const std::size_t size = location.lead.size() + escapedPathSize(location.path) +
                             (query.empty() ? 0 : 1 + query.size());
    if (size > kMaxLocationBytes) {
        writeStatusReply(response, beast::http::status::uri_too_long);
        return;
    }
    // Made in place: a location may be nearly as long as the request.
    std::string target = escapePath(location.path);
    target.insert(0, location.lead);
    target.reserve(size);
    if (!query.empty()) target.append("?").append(query);

    beast::http::fields& header = response.header();
    const bool hadContentType = header.find(beast::http::field::content_type) != header.end();
    const beast::http::verb method = request.fields.method();
    const bool withLink = body == RedirectBody::link && !hadContentType;
    response.setLocation(target);
    if (withLink && (method == beast::http::verb::get || method == beast::http::verb::head))
        header.set(beast::http::field::content_type, "text/html; charset=utf-8");
    response.writeHeader(status);
    if (withLink && method == beast::http::verb::get) writeLinkBody(response, target, status);
}

}  // namespace qrlabel::http
