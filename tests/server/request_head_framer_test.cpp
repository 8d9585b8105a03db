#include "server/request_head_framer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace qrlabel::server {
namespace {

using Outcome = RequestHeadFramer::Outcome;

// Feeds `input` to a framer with `limit` in pieces of `step` bytes, as reads would bring it;
// the first outcome other than needMore, or needMore when the input ran out first.
struct Framed {
    Outcome outcome;
    std::size_t start;
    std::size_t end;
    bool hasFoldedLine = false;
};
Framed frame(const std::string& input, std::size_t limit, std::size_t step) {
    RequestHeadFramer framer(limit);
    for (std::size_t size = std::min(step, input.size());;
         size = std::min(size + step, input.size())) {
        const Outcome outcome = framer.scan(std::string_view(input).substr(0, size));
        if (outcome != Outcome::needMore)
            return {outcome, framer.blockStart(), framer.blockEnd(), framer.hasFoldedLine()};
        if (size == input.size()) return {outcome, 0, 0};
    }
}

TEST(RequestHeadFramer, FindsTheBlockAndItsFoldedLinesWhateverThePiecesAndCountsEveryByte) {
    struct Row {
        const char* name;
        std::string input;
        std::size_t limit;
        Framed want;
    };
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";  // 27 bytes
    const Row rows[] = {
        {"a block", request, 100, {Outcome::complete, 0, 27}},
        {"bytes after the block stay outside", request + "GET /", 100, {Outcome::complete, 0, 27}},
        {"a request line alone", "GET / HTTP/1.0\r\n\r\n", 100, {Outcome::complete, 0, 18}},
        {"empty lines before it are skipped",
         "\r\n\n\r\n" + request,
         100,
         {Outcome::complete, 5, 32}},
        {"bare line feeds end it too (the parser rejects them)",
         "GET / HTTP/1.1\nA: b\n\n",
         100,
         {Outcome::complete, 0, 21}},
        {"a CR that is no line end starts the block",
         "\rGET\r\n\r\n",
         100,
         {Outcome::complete, 0, 8}},
        {"exactly the limit", request, 27, {Outcome::complete, 0, 27}},
        {"one byte over the limit", request, 26, {Outcome::tooLarge, 0, 0}},
        {"empty lines count", "\r\n" + request, 29, {Outcome::complete, 2, 29}},
        {"empty lines count, over", "\r\n" + request, 28, {Outcome::tooLarge, 0, 0}},
        {"a block that never ends",
         "GET / HTTP/1.1\r\n" + std::string(200, 'a'),
         100,
         {Outcome::tooLarge, 0, 0}},
        {"fields that never end",
         [] {
             std::string s = "GET / HTTP/1.1\r\n";
             while (s.size() < 200) s += "A: b\r\n";
             return s;
         }(),
         100,
         {Outcome::tooLarge, 0, 0}},
        {"empty lines that never end", std::string(200, '\n'), 100, {Outcome::tooLarge, 0, 0}},
        {"half a block waits", "GET / HTTP/1.1\r\nHost: x\r\n\r", 100, {Outcome::needMore, 0, 0}},
        // Obsolete line folding (RFC 9112, section 5.2), seen in the same pass, whichever
        // piece a line's first byte comes in.
        {"a folded line: a space starts it",
         "GET / HTTP/1.1\r\nHost: x\r\n y\r\n\r\n",
         100,
         {Outcome::complete, 0, 31, true}},
        {"a folded line: a tab starts it",
         "GET / HTTP/1.1\r\nA:\r\n\tb\r\n\r\n",
         100,
         {Outcome::complete, 0, 26, true}},
        {"a folded line after a bare LF",
         "GET / HTTP/1.1\nA: b\n c\n\n",
         100,
         {Outcome::complete, 0, 24, true}},
        {"a folded first field line",
         "GET / HTTP/1.1\r\n Host: x\r\n\r\n",
         100,
         {Outcome::complete, 0, 28, true}},
        {"white space inside a value is no folding",
         "GET / HTTP/1.1\r\nA: \t b \r\n\r\n",
         100,
         {Outcome::complete, 0, 27, false}},
        {"nor a space before the request line",
         " GET / HTTP/1.1\r\n\r\n",
         100,
         {Outcome::complete, 0, 19, false}},
        {"nor one after empty lines before it",
         "\r\n\n GET / HTTP/1.1\r\n\r\n",
         100,
         {Outcome::complete, 3, 22, false}},
        {"nor a folded line after the block",
         "GET / HTTP/1.1\r\n\r\n x",
         100,
         {Outcome::complete, 0, 18, false}},
    };
    for (const Row& row : rows) {
        for (const std::size_t step :
             {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1000}}) {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(step));
            const Framed got = frame(row.input, row.limit, step);
            EXPECT_EQ(got.outcome, row.want.outcome);
            if (row.want.outcome == Outcome::complete) {
                EXPECT_EQ(got.start, row.want.start);
                EXPECT_EQ(got.end, row.want.end);
                EXPECT_EQ(got.hasFoldedLine, row.want.hasFoldedLine);
            }
        }
    }
}

}  // namespace
}  // namespace qrlabel::server
