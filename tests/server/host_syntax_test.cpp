/*
 * Checks isValidHost against a table of Host values: names, IPv4 addresses and bracketed literals,
 * each with an optional port. An empty value and an empty port ("x:") are accepted, while a port
 * that is not digits ("a:b") is refused.
 */
#include "server/host_syntax.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qrlabel::server {
namespace {

TEST(HostSyntax, HostValues) {
    struct Row {
        // A std::string rather than a C string, so the row with a NUL inside keeps its three
        // bytes.
        std::string host;
        bool valid;
    };
    const Row rows[] = {
        {"", true},
        {"example.com", true},
        {"example.com:1243", true},
        {"192.0.2.1:80", true},
        {"[::1]", true},
        {"[2001:db8::1]:8080", true},
        {"[::ffff:192.0.2.1]", true},
        {"[v1.fe80::a+en1]", true},
        {"a%20b", true},
        {"x:", true},
        {"a b", false},
        {"a/b", false},
        {"u@a", false},
        {"a:b", false},
        {"a:80:80", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[]", false},
        {"[zz]", false},
        {"my_host", true},
        {"[192.0.2.1]", false},  // a bracketed literal is IPv6 or IPvFuture only
        {"[12]", false},
        {"a%2", false},
        {"a%zz", false},
        {std::string("a\0b", 3), false},
        {"a\tb", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(isValidHost(row.host), row.valid);
    }
}

}  // namespace
}  // namespace qrlabel::server
