/*
 * Checks whether a connection stays open after a request, in the two steps a caller takes:
 * addConnectionTokens gathers the tokens of the Connection lines into one ConnectionOptions, then
 * keepsConnection decides from them, the version and the presence of a transfer coding.
 */
#include "server/keep_alive_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qrlabel::server {
namespace {

TEST(KeepAliveRules, WhetherTheConnectionStays) {
    struct Row {
        const char* name;
        unsigned version;
        std::vector<std::string> lines;  // Connection lines
        // Matters for 1.0 only: with a transfer coding a 1.1 connection stays, but a 1.0
        // connection closes even if it asked for keep-alive.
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
        {"1.1 close between empty items", 11, {" , ,CLOSE,,"}, false, false},
        {"1.1 with a transfer coding", 11, {}, true, true},
        {"1.0 by default", 10, {}, false, false},
        {"1.0 keep-alive", 10, {"Keep-Alive"}, false, true},
        {"1.0 keep-alive on a later line", 10, {"foo", "keep-alive"}, false, true},
        {"1.0 keep-alive, close", 10, {"keep-alive, close"}, false, false},
        {"1.0 keep-alive with a transfer coding", 10, {"keep-alive"}, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionOptions options;
        // Tokens add up over the lines, so a close on the second line still counts.
        for (const std::string& line : row.lines) addConnectionTokens(options, line);
        EXPECT_EQ(keepsConnection(row.version, options, row.transferCoding), row.keeps);
    }
}

}  // namespace
}  // namespace qrlabel::server
