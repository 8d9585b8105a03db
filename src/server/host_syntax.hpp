// Which Host field values a request may carry.

#pragma once

#include <string_view>

namespace qrlabel::server {

// Whether `value` is a Host field value RFC 9112, section 3.2 allows: empty, or
// uri-host [ ":" port ] as RFC 3986 writes it: an IP literal in brackets (IPv6 or IPvFuture
// characters), or a reg-name (which covers IPv4 addresses) of unreserved characters,
// sub-delims and %XX escapes; the port is decimal digits, possibly none.
bool isValidHost(std::string_view value);

}  // namespace qrlabel::server
