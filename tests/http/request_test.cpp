#include "http/request.hpp"

#include <gtest/gtest.h>

#include <array>

namespace qrlabel::http {
namespace {

constexpr std::array kDeclared = {beast::http::field::range, beast::http::field::if_range};

TEST(Request, GivesADeclaredFieldOrNothing) {
    beast::http::request_header<> head;
    head.insert(beast::http::field::range, "bytes=0-1, 4-5");
    head.insert(beast::http::field::if_range, "");
    const Request request(head, kDeclared, "/", "");
    EXPECT_EQ(request.field(beast::http::field::range), "bytes=0-1, 4-5");
    EXPECT_EQ(request.field(beast::http::field::if_range), "");
    beast::http::request_header<> none;
    EXPECT_EQ(Request(none, kDeclared, "/", "").field(beast::http::field::range), std::nullopt);
}

// The server keeps only the declared fields, so a handler that reads another would always
// find nothing without a word: a debug build stops it at once.
TEST(RequestDeathTest, EndsADebugBuildThatReadsAFieldItDidNotDeclare) {
    beast::http::request_header<> head;
    head.insert(beast::http::field::cookie, "c=1");
    const Request request(head, kDeclared, "/", "");
    EXPECT_DEBUG_DEATH(request.field(beast::http::field::cookie), "did not declare");
    // Behind a router, a route's handler declares less than the router, which keeps all.
    const Request narrower = request.declaring(std::span(kDeclared).first(1));
    EXPECT_DEBUG_DEATH(narrower.field(beast::http::field::if_range), "did not declare");
}

}  // namespace
}  // namespace qrlabel::http
