#include "server/request_reader.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>
#include <variant>

namespace qrlabel::server {
namespace {

// A reader on one end of a socket pair, the client's bytes written into the other end
// beforehand; the client's end closed after them, so reading past them ends the connection.
class ReaderOf {
public:
    ReaderOf(const std::string& input, std::span<const beast::http::field> fieldsRead = {},
             ConnectionLimits limits = noBudget())
        : limits_(limits) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
        EXPECT_EQ(::write(ends_[1], input.data(), input.size()),
                  static_cast<ssize_t>(input.size()));
        ::shutdown(ends_[1], SHUT_WR);
        reader_.emplace(ends_[0], fieldsRead, limits_);
    }
    ~ReaderOf() {
        reader_.reset();
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    RequestReader& operator*() { return *reader_; }
    RequestReader* operator->() { return &*reader_; }

private:
    static ConnectionLimits noBudget() {
        ConnectionLimits limits;
        limits.budget = nullptr;
        return limits;
    }
    int ends_[2] = {-1, -1};
    ConnectionLimits limits_;
    std::optional<RequestReader> reader_;
};

TEST(RequestReader, HandsOverPipelinedRequestsOneAfterAnotherThenTheEnd) {
    static constexpr std::array kRange = {beast::http::field::range};
    ReaderOf reader(
        "GET /a%20b?q=1 HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1\r\nRange: 4-5\r\n\r\n"
        "POST /c HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
        "GET /d HTTP/1.0\r\n\r\n",
        kRange);
    RequestReader::Head first = reader->readHead();
    ASSERT_TRUE(std::holds_alternative<RequestReader::Parsed>(first.outcome));
    const auto& a = std::get<RequestReader::Parsed>(first.outcome);
    EXPECT_EQ(a.request.path, "/a b");
    EXPECT_EQ(a.request.rawQuery, "q=1");
    EXPECT_EQ(a.request.field(beast::http::field::range), "bytes=0-1, 4-5");
    EXPECT_FALSE(a.bodyFollows);
    EXPECT_TRUE(first.reply.keepsConnection);
    EXPECT_EQ(reader->takeBody(), RequestParser::BodyOutcome::done);
    reader->finishRequest();

    RequestReader::Head second = reader->readHead();
    ASSERT_TRUE(std::holds_alternative<RequestReader::Parsed>(second.outcome));
    EXPECT_TRUE(std::get<RequestReader::Parsed>(second.outcome).bodyFollows);
    EXPECT_EQ(reader->takeBody(), RequestParser::BodyOutcome::done);
    reader->finishRequest();

    RequestReader::Head third = reader->readHead();
    ASSERT_TRUE(std::holds_alternative<RequestReader::Parsed>(third.outcome));
    EXPECT_EQ(std::get<RequestReader::Parsed>(third.outcome).request.path, "/d");
    EXPECT_EQ(third.reply.version, 10u);
    EXPECT_FALSE(third.reply.keepsConnection);
    reader->finishRequest();

    EXPECT_TRUE(std::holds_alternative<RequestReader::Ended>(reader->readHead().outcome));
}

// The server's own answers: the status, whether the request was HEAD (read once, from the
// block's first bytes, even where the parser never read the request line) and its version.
TEST(RequestReader, RefusesWhatNoHandlerMaySee) {
    struct Row {
        const char* name;
        std::string input;
        unsigned wantStatus;
        bool wantHead;
        bool wantText;
        unsigned wantVersion;
    };
    const Row rows[] = {
        {"another major version, HEAD", "HEAD / HTTP/2.0\r\n\r\n", 505, true, true, 11},
        // Refused before Beast reads the block, so answered as HTTP/1.1.
        {"a folded line, HEAD, HTTP/1.0", "HEAD / HTTP/1.0\r\nA: b\r\n c\r\n\r\n", 400, true, true,
         11},
        {"a target that is no path", "GET a/b HTTP/1.1\r\nHost: x\r\n\r\n", 400, false, true, 11},
        {"a block over the limit", "GET / HTTP/1.1\r\nX: " + std::string(300, 'x'), 431, false,
         true, 11},
        {"empty lines over the limit, the method never came", std::string(300, '\n'), 431, false,
         false, 11},
        {"a HEAD over the limit", "HEAD / HTTP/1.1\r\nX: " + std::string(300, 'x'), 431, true, true,
         11},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionLimits limits;
        limits.budget = nullptr;
        limits.headerBlockBytes = 256;
        ReaderOf reader(row.input, {}, limits);
        const RequestReader::Head head = reader->readHead();
        ASSERT_TRUE(std::holds_alternative<RequestReader::Refusal>(head.outcome));
        const auto& refusal = std::get<RequestReader::Refusal>(head.outcome);
        EXPECT_EQ(static_cast<unsigned>(refusal.status.status()), row.wantStatus);
        EXPECT_EQ(refusal.withText, row.wantText);
        EXPECT_EQ(head.reply.isHead, row.wantHead);
        EXPECT_EQ(head.reply.version, row.wantVersion);
        EXPECT_FALSE(head.reply.keepsConnection);
    }
}

}  // namespace
}  // namespace qrlabel::server
