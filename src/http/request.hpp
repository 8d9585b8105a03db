// A request as handlers see it, and what a handler is: what it does and which fields it reads.

#pragma once

#include <algorithm>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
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
class Request {
public:
    // `head`: the method and version, and the header fields named in `declared` (the
    // handler's Handler::fieldsRead), each name's lines joined by ", " into one; the server
    // keeps no other field. Both must outlive the request.
    Request(const beast::http::request_header<>& head, std::span<const beast::http::field> declared,
            std::string_view targetPath, std::string_view targetQuery)
        : path(targetPath), rawQuery(targetQuery), head_(head), declared_(declared) {}

    // The same request for a handler that declared `declared`, a part of what this one did
    // (a route's handler behind the router, which declares what all its routes read).
    Request declaring(std::span<const beast::http::field> declared) const {
        return Request(head_, declared, path, rawQuery);
    }

    beast::http::verb method() const { return head_.method(); }
    // The method as sent, for one that Beast does not know as well.
    std::string_view methodText() const { return head_.method_string(); }
    // The field `name`, its lines joined, or nothing when the request has none. `name` must
    // be one of the fields declared: no other is kept, so asking for another would always
    // find nothing, and in debug builds ends the program instead.
    std::optional<std::string_view> field(beast::http::field name) const {
        assert(std::find(declared_.begin(), declared_.end(), name) != declared_.end() &&
               "a handler reads a field it did not declare (Handler::fieldsRead)");
        const auto it = head_.find(name);
        if (it == head_.end()) return std::nullopt;
        return std::string_view(it->value().data(), it->value().size());
    }

    // The target's path, percent-decoded: a view of the target too, decoded where it is held.
    // The target is not copied into the head: path and rawQuery are what handlers use of it.
    std::string_view path;
    // The text after '?', as sent: a view of the target where the connection holds it (a long
    // query makes it the largest thing a request holds); empty when none.
    std::string_view rawQuery;

private:
    const beast::http::request_header<>& head_;
    std::span<const beast::http::field> declared_;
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
