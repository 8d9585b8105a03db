// A request as handlers see it, and what a handler is: what it does and which fields it reads.

#pragma once

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <concepts>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "http/response_writer.hpp"

namespace qrlabel::http {

// One parsed request as handlers see it. The body is not offered: handlers here never read
// it, and the connection discards what is left of it before the next request.
struct Request {
    // The method and version, and the header fields that the handler named (Handler::
    // fieldsRead), each name's lines joined by ", " into one; no other field is kept. The
    // target is not copied into it: path and rawQuery are what handlers use of it.
    const beast::http::request_header<>& fields;
    // The target's path, percent-decoded: a view of the target too, decoded where it is held.
    std::string_view path;
    // The text after '?', as sent: a view of the target where the connection holds it (a long
    // query makes it the largest thing a request holds); empty when none.
    std::string_view rawQuery;
};

// What answers a request, and the request fields it reads. The server keeps those fields of
// each request (and only those) for it: a handler that reads a field names it here.
class Handler {
public:
    using Serve = std::function<void(ResponseWriter&, const Request&)>;

    Handler() = default;
    // No handler yet, as with an empty std::function.
    Handler(std::nullptr_t) noexcept {}
    // Anything that serves a request, with the fields it reads (none by default). The
    // constraint keeps Handler itself out, so copying and moving stay the class's own;
    // clang-tidy 16 reads enable_if but not a requires clause.
    template <typename F>
        requires(!std::same_as<std::remove_cvref_t<F>, Handler> &&
                 std::invocable<F&, ResponseWriter&, const Request&>)
    // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
    Handler(F&& serve, std::span<const beast::http::field> fieldsRead = {})
        : serve_(std::forward<F>(serve)), fieldsRead_(fieldsRead.begin(), fieldsRead.end()) {}

    void operator()(ResponseWriter& response, const Request& request) const {
        serve_(response, request);
    }
    std::span<const beast::http::field> fieldsRead() const { return fieldsRead_; }
    explicit operator bool() const noexcept { return static_cast<bool>(serve_); }

private:
    Serve serve_;
    std::vector<beast::http::field> fieldsRead_;
};

}  // namespace qrlabel::http
