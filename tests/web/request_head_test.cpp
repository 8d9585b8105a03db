/*
 * Checks, table by table, the framer that finds where a request head starts and ends in bytes that
 * arrive gradually, and the rules for Host values and connection reuse. The framing rows go
 * through a helper that rescans an ever longer prefix of the input, so each row can be replayed
 * with several read sizes and must give the same result. The Host and connection rows call the
 * rule functions directly, the latter after collecting tokens from each Connection line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/request_head_framer.hpp"
#include "web/request_head_rules.hpp"

namespace qrlabel::web {
namespace {

using Outcome = RequestHeadFramer::Outcome;

// Feeds `input` to a framer with `limit` in pieces of `step` bytes, as reads would bring it;
// the first outcome other than needMore, or needMore when the input ran out first.
struct Framed {
    Outcome outcome;
    // Offsets into the whole input, with the end one past the last byte: five bytes of empty lines
    // before a 27-byte request give 5 and 32.
    std::size_t start;
    std::size_t end;
};
// Each scan gets everything received so far, not just the new piece, so offsets count from the
// first byte of the input. A `step` of 0 would loop forever on non-empty input.
Framed frame(const std::string& input, std::size_t limit, std::size_t step) {
    RequestHeadFramer framer(limit);
    // No loop condition, because the last, possibly shorter, prefix must be scanned before the
    // size check ends the loop. With 27 bytes and a step of 7 the prefixes are 7, 14, 21 and 27
    // bytes; empty input is scanned once.
    for (std::size_t size = std::min(step, input.size());; size = std::min(size + step, input.size())) {
        const Outcome outcome = framer.scan(std::string_view(input).substr(0, size));
        if (outcome != Outcome::needMore) return {outcome, framer.blockStart(), framer.blockEnd()};
        if (size == input.size()) return {outcome, 0, 0};
    }
}

TEST(RequestHeadFramer, FindsTheBlockWhateverThePiecesAndCountsEveryByte) {
    struct Row {
        const char* name;
        std::string input;
        std::size_t limit;
        Framed want;
    };
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";  // 27 bytes
    // The limit covers skipped empty lines as well: two bytes before the 27-byte request fit a
    // limit of 29 but not 28.
    const Row rows[] = {
        {"a block", request, 100, {Outcome::complete, 0, 27}},
        {"bytes after the block stay outside", request + "GET /", 100, {Outcome::complete, 0, 27}},
        {"a request line alone", "GET / HTTP/1.0\r\n\r\n", 100, {Outcome::complete, 0, 18}},
        {"empty lines before it are skipped", "\r\n\n\r\n" + request, 100,
         {Outcome::complete, 5, 32}},
        {"bare line feeds end it too (the parser rejects them)", "GET / HTTP/1.1\nA: b\n\n", 100,
         {Outcome::complete, 0, 21}},
        {"a CR that is no line end starts the block", "\rGET\r\n\r\n", 100,
         {Outcome::complete, 0, 8}},
        {"exactly the limit", request, 27, {Outcome::complete, 0, 27}},
        {"one byte over the limit", request, 26, {Outcome::tooLarge, 0, 0}},
        {"empty lines count", "\r\n" + request, 29, {Outcome::complete, 2, 29}},
        {"empty lines count, over", "\r\n" + request, 28, {Outcome::tooLarge, 0, 0}},
        {"a block that never ends", "GET / HTTP/1.1\r\n" + std::string(200, 'a'), 100,
         {Outcome::tooLarge, 0, 0}},
        {"fields that never end", [] {
             // Stops at 202 bytes (16 + 31 * 6), all whole lines with no empty line to end the
             // block.
             std::string s = "GET / HTTP/1.1\r\n";
             while (s.size() < 200) s += "A: b\r\n";
             return s;
         }(),
         100, {Outcome::tooLarge, 0, 0}},
        {"empty lines that never end", std::string(200, '\n'), 100, {Outcome::tooLarge, 0, 0}},
        {"half a block waits", "GET / HTTP/1.1\r\nHost: x\r\n\r", 100, {Outcome::needMore, 0, 0}},
    };
    for (const Row& row : rows) {
        // A step of 1 splits every CR LF pair across two scans, while 1000 exceeds every input
        // here and delivers it in one.
        for (const std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1000}}) {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(step));
            const Framed got = frame(row.input, row.limit, step);
            EXPECT_EQ(got.outcome, row.want.outcome);
            // Offsets matter only for a complete block; the zeros in the other rows are
            // placeholders.
            if (row.want.outcome == Outcome::complete) {
                EXPECT_EQ(got.start, row.want.start);
                EXPECT_EQ(got.end, row.want.end);
            }
        }
    }
}

TEST(RequestHeadRules, HostValues) {
    struct Row {
        std::string host;
        bool valid;
    };
    // The row with a NUL passes its length explicitly, since construction from a plain literal
    // would stop at the NUL and test "a" instead.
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

TEST(RequestHeadRules, WhetherTheConnectionStays) {
    struct Row {
        const char* name;
        unsigned version;
        std::vector<std::string> lines;  // Connection lines
        bool transferCoding;
        bool keeps;
    };
    const Row rows[] = {
        {"1.1 by default", 11, {}, false, true},
        {"1.1 close", 11, {"close"}, false, false},
        {"1.1 close on a later line", 11, {"foo", "Close"}, false, false},
        {"1.1 close as a later token", 11, {"foo,\t close "}, false, false},
        {"1.1 close wins over keep-alive", 11, {"keep-alive", "close"}, false, false},
        {"1.1 a token that only contains close", 11, {"closed, xclose"}, false, true},
        {"1.1 with a transfer coding", 11, {}, true, true},
        {"1.0 by default", 10, {}, false, false},
        {"1.0 keep-alive", 10, {"Keep-Alive"}, false, true},
        {"1.0 keep-alive on a later line", 10, {"foo", "keep-alive"}, false, true},
        {"1.0 keep-alive, close", 10, {"keep-alive, close"}, false, false},
        {"1.0 keep-alive with a transfer coding", 10, {"keep-alive"}, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Fresh for each row, because tokens add up across calls and a "close" from one row would
        // otherwise affect the next.
        ConnectionOptions options;
        for (const std::string& line : row.lines) addConnectionTokens(options, line);
        // Evaluated after all lines are in, as a later "close" overrides an earlier "keep-alive".
        EXPECT_EQ(keepsConnection(row.version, options, row.transferCoding), row.keeps);
    }
}

}  // namespace
}  // namespace qrlabel::web
