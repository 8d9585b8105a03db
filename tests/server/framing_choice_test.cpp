#include "server/framing_choice.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace qrlabel::server {
namespace {

using Kind = BodyFraming::Kind;

// A row's input, named by what differs from a kept-alive HTTP/1.1 GET answered 200.
FramingInput request(unsigned version = 11, bool keepAlive = true) {
    FramingInput input;
    input.version = version;
    input.keepAlive = keepAlive;
    return input;
}

TEST(FramingChoice, ChoosesTheFramingAndTheHeaderEdits) {
    struct Want {
        Kind kind;
        std::uint64_t declared;  // Kind::length only
        bool dropContentLength;
        std::optional<std::uint64_t> contentLength;
        bool chunked;
        std::string connection;
        bool keepAlive;
    };
    struct Row {
        const char* name;
        FramingInput input;
        Want want;
    };
    const auto with = [](FramingInput input, auto change) {
        change(input);
        return input;
    };
    const auto done = [](std::uint64_t size) {
        return [size](FramingInput& in) {
            in.handlerDone = true;
            in.bodySize = size;
        };
    };
    const Row rows[] = {
        {"a finished body gets its length", with(request(), done(5)),
         {Kind::length, 5, false, 5, false, "", true}},
        {"a finished empty body gets length 0", with(request(), done(0)),
         {Kind::length, 0, false, 0, false, "", true}},
        {"an unfinished body goes chunked to 1.1",
         with(request(), [](FramingInput& in) { in.bodySize = 3000; }),
         {Kind::chunked, 0, false, std::nullopt, true, "", true}},
        {"an unfinished body goes until the close to 1.0", with(request(10), [](FramingInput&) {}),
         {Kind::untilClose, 0, false, std::nullopt, false, "close", false}},
        {"a kept 1.0 connection says keep-alive", with(request(10), done(4)),
         {Kind::length, 4, false, 4, false, "keep-alive", true}},
        {"the handler's length stands",
         with(request(), [](FramingInput& in) { in.contentLength = "10"; }),
         {Kind::length, 10, false, std::nullopt, false, "", true}},
        {"the handler's length stands over what it wrote",
         with(request(), [&](FramingInput& in) {
             done(3)(in);
             in.contentLength = "10";
         }),
         {Kind::length, 10, false, std::nullopt, false, "", true}},
        {"a length that is no number is dropped and ours given",
         with(request(), [&](FramingInput& in) {
             done(3)(in);
             in.contentLength = "1O";
         }),
         {Kind::length, 3, true, 3, false, "", true}},
        {"an empty length is dropped, the body then chunked",
         with(request(), [](FramingInput& in) { in.contentLength = ""; }),
         {Kind::chunked, 0, true, std::nullopt, true, "", true}},
        {"HEAD states the length of what the handler wrote",
         with(request(), [&](FramingInput& in) {
             done(7)(in);
             in.isHead = true;
         }),
         {Kind::none, 0, false, 7, false, "", true}},
        {"HEAD without a body states no length",
         with(request(), [&](FramingInput& in) {
             done(0)(in);
             in.isHead = true;
         }),
         {Kind::none, 0, false, std::nullopt, false, "", true}},
        {"HEAD keeps the handler's length",
         with(request(), [&](FramingInput& in) {
             done(7)(in);
             in.isHead = true;
             in.contentLength = "99";
         }),
         {Kind::none, 0, false, std::nullopt, false, "", true}},
        {"HEAD replaces a length that is no number",
         with(request(), [&](FramingInput& in) {
             done(7)(in);
             in.isHead = true;
             in.contentLength = "x";
         }),
         {Kind::none, 0, true, 7, false, "", true}},
        {"HEAD before the handler returned states no length",
         with(request(), [](FramingInput& in) {
             in.isHead = true;
             in.bodySize = 3000;
         }),
         {Kind::none, 0, false, std::nullopt, false, "", true}},
        {"HEAD to 1.0 keeps the connection without a length",
         with(request(10), [](FramingInput& in) { in.isHead = true; }),
         {Kind::none, 0, false, std::nullopt, false, "keep-alive", true}},
        {"204 has no body and no length",
         with(request(), [&](FramingInput& in) {
             done(0)(in);
             in.status = 204;
         }),
         {Kind::none, 0, false, std::nullopt, false, "", true}},
        {"304 keeps the handler's length",
         with(request(), [&](FramingInput& in) {
             done(0)(in);
             in.status = 304;
             in.contentLength = "12";
         }),
         {Kind::none, 0, false, std::nullopt, false, "", true}},
        {"1xx has no body", with(request(), [](FramingInput& in) { in.status = 103; }),
         {Kind::none, 0, false, std::nullopt, false, "", true}},
        {"199 has no body", with(request(), [](FramingInput& in) { in.status = 199; }),
         {Kind::none, 0, false, std::nullopt, false, "", true}},
        {"the handler's close ends the connection",
         with(request(), [&](FramingInput& in) {
             done(2)(in);
             in.connection = "foo, Close";
         }),
         {Kind::length, 2, false, 2, false, "close", false}},
        {"a token that only contains close does not",
         with(request(), [&](FramingInput& in) {
             done(2)(in);
             in.connection = "closed";
         }),
         {Kind::length, 2, false, 2, false, "", true}},
        {"a closing decision says so",
         with(request(11, false), done(2)),
         {Kind::length, 2, false, 2, false, "close", false}},
        {"a closing 1.0 decision says close, not keep-alive",
         with(request(10, false), done(2)),
         {Kind::length, 2, false, 2, false, "close", false}},
        {"the handler cannot keep what the caller closes",
         with(request(11, false), [&](FramingInput& in) {
             done(2)(in);
             in.connection = "keep-alive";
         }),
         {Kind::length, 2, false, 2, false, "close", false}},
    };
    constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FramingChoice got = chooseFraming(row.input);
        EXPECT_EQ(got.framing.kind(), row.want.kind);
        if (row.want.kind == Kind::length) {
            EXPECT_EQ(got.framing.room(kAll), row.want.declared);
        }
        EXPECT_EQ(got.dropContentLength, row.want.dropContentLength);
        EXPECT_EQ(got.contentLength, row.want.contentLength);
        EXPECT_EQ(got.chunked, row.want.chunked);
        EXPECT_EQ(std::string(got.connection), row.want.connection);
        EXPECT_EQ(got.keepAlive, row.want.keepAlive);
    }
}

TEST(FramingChoice, OnlyAnswersOfTwoHundredAndAboveButNoContentOrNotModifiedHaveABody) {
    for (unsigned status = 100; status < 600; ++status) {
        SCOPED_TRACE(status);
        EXPECT_EQ(allowsBody(status), status >= 200 && status != 204 && status != 304);
    }
}

}  // namespace
}  // namespace qrlabel::server
