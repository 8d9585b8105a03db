#include "server/framing_choice.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace qrlabel::server {
namespace {

using Kind = BodyFraming::Kind;

TEST(FramingChoice, ChoosesTheFramingAndTheHeaderEdits) {
    struct Want {
        Kind kind;
        std::uint64_t declared;  // Kind::length only
        bool dropContentLength;
        std::optional<std::uint64_t> contentLength;
        bool chunked;
        std::string connection;
        bool keepsConnection;
    };
    struct Row {
        const char* name;
        FramingInput input;
        Want want;
    };
    const std::optional<std::uint64_t> none;
    const Row rows[] = {
        {"a finished body gets its length",
         {.handlerDone = true, .bodySize = 5, .keepsConnection = true},
         {Kind::length, 5, false, 5, false, "", true}},
        {"a finished empty body gets length 0",
         {.handlerDone = true, .bodySize = 0, .keepsConnection = true},
         {Kind::length, 0, false, 0, false, "", true}},
        {"an unfinished body goes chunked to 1.1",
         {.bodySize = 3000, .keepsConnection = true},
         {Kind::chunked, 0, false, none, true, "", true}},
        {"an unfinished body goes until the close to 1.0",
         {.version = 10, .bodySize = 3000, .keepsConnection = true},
         {Kind::untilClose, 0, false, none, false, "close", false}},
        {"a kept 1.0 connection says keep-alive",
         {.version = 10, .handlerDone = true, .bodySize = 4, .keepsConnection = true},
         {Kind::length, 4, false, 4, false, "keep-alive", true}},
        {"the handler's length stands",
         {.contentLength = "10", .keepsConnection = true},
         {Kind::length, 10, false, none, false, "", true}},
        {"the handler's length stands over what it wrote",
         {.handlerDone = true, .bodySize = 3, .contentLength = "10", .keepsConnection = true},
         {Kind::length, 10, false, none, false, "", true}},
        {"a length that is no number is dropped and ours given",
         {.handlerDone = true, .bodySize = 3, .contentLength = "1O", .keepsConnection = true},
         {Kind::length, 3, true, 3, false, "", true}},
        {"an empty length is dropped, the body then chunked",
         {.contentLength = "", .keepsConnection = true},
         {Kind::chunked, 0, true, none, true, "", true}},
        {"HEAD states the length of what the handler wrote",
         {.isHead = true, .handlerDone = true, .bodySize = 7, .keepsConnection = true},
         {Kind::none, 0, false, 7, false, "", true}},
        {"HEAD without a body states no length",
         {.isHead = true, .handlerDone = true, .bodySize = 0, .keepsConnection = true},
         {Kind::none, 0, false, none, false, "", true}},
        {"HEAD keeps the handler's length",
         {.isHead = true,
          .handlerDone = true,
          .bodySize = 7,
          .contentLength = "99",
          .keepsConnection = true},
         {Kind::none, 0, false, none, false, "", true}},
        {"HEAD replaces a length that is no number",
         {.isHead = true,
          .handlerDone = true,
          .bodySize = 7,
          .contentLength = "x",
          .keepsConnection = true},
         {Kind::none, 0, true, 7, false, "", true}},
        {"HEAD before the handler returned states no length",
         {.isHead = true, .bodySize = 3000, .keepsConnection = true},
         {Kind::none, 0, false, none, false, "", true}},
        {"HEAD to 1.0 keeps the connection without a length",
         {.version = 10, .isHead = true, .keepsConnection = true},
         {Kind::none, 0, false, none, false, "keep-alive", true}},
        {"204 has no body and no length",
         {.status = 204, .handlerDone = true, .keepsConnection = true},
         {Kind::none, 0, false, none, false, "", true}},
        {"304 keeps the handler's length",
         {.status = 304, .handlerDone = true, .contentLength = "12", .keepsConnection = true},
         {Kind::none, 0, false, none, false, "", true}},
        {"1xx has no body",
         {.status = 103, .keepsConnection = true},
         {Kind::none, 0, false, none, false, "", true}},
        {"199 has no body",
         {.status = 199, .keepsConnection = true},
         {Kind::none, 0, false, none, false, "", true}},
        {"the handler's close ends the connection",
         {.handlerDone = true, .bodySize = 2, .connection = "foo, Close", .keepsConnection = true},
         {Kind::length, 2, false, 2, false, "close", false}},
        {"a token that only contains close does not",
         {.handlerDone = true, .bodySize = 2, .connection = "closed", .keepsConnection = true},
         {Kind::length, 2, false, 2, false, "", true}},
        {"a closing decision says so",
         {.handlerDone = true, .bodySize = 2},
         {Kind::length, 2, false, 2, false, "close", false}},
        {"a closing 1.0 decision says close, not keep-alive",
         {.version = 10, .handlerDone = true, .bodySize = 2},
         {Kind::length, 2, false, 2, false, "close", false}},
        {"the handler cannot keep what the caller closes",
         {.handlerDone = true, .bodySize = 2, .connection = "keep-alive"},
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
        EXPECT_EQ(got.keepsConnection, row.want.keepsConnection);
    }
}

TEST(FramingChoice, OnlyAnswersOfTwoHundredAndAboveButNoContentOrNotModifiedHaveABody) {
    // Walking the whole range covers both sides of each boundary: 199 and 200, 203 to 205, and 303
    // to 305.
    for (unsigned status = 100; status < 600; ++status) {
        SCOPED_TRACE(status);
        EXPECT_EQ(allowsBody(status), status >= 200 && status != 204 && status != 304);
    }
}

}  // namespace
}  // namespace qrlabel::server
